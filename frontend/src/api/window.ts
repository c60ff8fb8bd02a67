import { invoke } from '../lib/ipc';

/** Whether the window `label` fills the screen. */
export function isFullscreen(label = 'main'): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_fullscreen', { label });
}
