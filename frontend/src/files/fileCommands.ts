import { nanoid } from 'nanoid';

import { getFileContent, openFolder, writeFile } from '../api/files';
import type { FileEntry, ListingItem } from '../models/files';
import { fileEntryRegistry } from './openedFiles';

// The three ways the editor reaches the files of the open repository. Each
// rejects with the command's error value as it came.

/** A fresh id: 21 characters of A-Z, a-z, 0-9, "_" and "-" from the cryptographic source. */
export function newEntryId(): string {
  return nanoid();
}

/** Makes an entry with a new id and puts it into the page-wide registry. */
export function registerEntry(kind: string, name: string, path: string): FileEntry {
  const entry: FileEntry = { id: newEntryId(), kind, name, path };
  fileEntryRegistry.set(entry.id, entry);
  return entry;
}

/** Windows separators become "/", and the doubled slashes that leaves collapse. */
function slashes(text: string): string {
  return text.replace(/\\/g, '/').replace(/\/\//g, '/');
}

/**
 * Entries of a listing text, folders first, each group in answer order. The
 * separators are turned into "/" in the parsed values rather than in the raw
 * text, so a name holding a quote or another escaped character still parses.
 */
export function parseListing(text: unknown): FileEntry[] {
  if (typeof text !== 'string' || text === '') return [];
  const items: unknown = JSON.parse(text);
  if (!Array.isArray(items)) return [];
  const entries = items.map((item: ListingItem) =>
    registerEntry(item.kind, slashes(String(item.name)), slashes(String(item.path))),
  );
  return [...entries.filter((e) => e.kind === 'directory'), ...entries.filter((e) => e.kind !== 'directory')];
}

export async function listFolder(folderPath: string): Promise<FileEntry[]> {
  return parseListing(await openFolder(folderPath));
}

export async function readFileText(filePath: string): Promise<string> {
  return getFileContent(filePath);
}

export async function writeFileText(filePath: string, content: string): Promise<void> {
  await writeFile(filePath, content);
}
