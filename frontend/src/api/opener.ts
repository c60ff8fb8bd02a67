import { invoke } from '../lib/ipc';

/** Opens `url` in the user's default handler (the browser for web addresses), or in the program `withProgram` names. */
export async function openUrl(url: string, withProgram?: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url, with: withProgram });
}

/** Shows one path, or several, selected in the system's file manager (or their folders when that is not possible). */
export async function revealInFolder(paths: string | string[]): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}
