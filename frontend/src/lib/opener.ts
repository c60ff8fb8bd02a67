import { invoke } from './ipc';

/** Opens `url` in the user's default handler (the browser for web addresses). */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

/** Shows `path` selected in the file manager, or its folder when that is not possible. */
export async function revealItemInDir(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { path });
}
