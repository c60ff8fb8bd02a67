import { invoke } from '../lib/ipc';

export interface CopyTextOptions {
  label?: string;
}

/** Puts `text` on the system clipboard. */
export async function copyText(text: string, options: CopyTextOptions = {}): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { label: options.label, text });
}
