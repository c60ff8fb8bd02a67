import { invoke } from '../lib/ipc';

// The files of the open repository. Each call rejects with the command's error
// value as it came.

/** The folder's entries as a JSON text of `ListingItem`s, in the back end's order. */
export function openFolder(folderPath: string): Promise<string> {
  return invoke<string>('open_folder', { folderPath });
}

/** A text file's content. */
export function getFileContent(filePath: string): Promise<string> {
  return invoke<string>('get_file_content', { filePath });
}

/** A file's size in bytes beside the largest text file `getFileContent` answers. */
export function getFileSize(filePath: string): Promise<{ size: number; limit: number }> {
  return invoke<{ size: number; limit: number }>('get_file_size', { filePath });
}

/** A file's bytes in base64, for files shown as images. */
export function readFileBase64(filePath: string): Promise<string> {
  return invoke<string>('read_file_base64', { filePath });
}

/** Replaces the file's content, creating the file when it does not exist. */
export async function writeFile(filePath: string, content: string): Promise<void> {
  await invoke('write_file', { filePath, content });
}
