import { nanoid } from 'nanoid';

import { getFileContent, getFileSize, openFolder, writeFile } from '../api/files';
import { errorToText } from '../lib/errorToText';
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

/** A size for people: bytes, then KB, MB and GB of 1,024 each, with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1).replace(/\.0$/, '')} ${units[unit]}`;
}

/**
 * Why a text file could not be read. The read answers one refusal for every cause;
 * a file over the editor's bound is told apart by its size.
 */
export async function readFailureText(path: string, failure: unknown): Promise<string> {
  if (failure === 'UnsupportedFileType') {
    const known = await getFileSize(path).catch(() => null);
    if (known && known.size > known.limit) return `This file is too large to show (${formatSize(known.size)}).`;
  }
  return errorToText(failure);
}
