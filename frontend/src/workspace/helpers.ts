import { useCallback, useEffect, useState } from 'react';

import { invoke } from '../lib/ipc';

// Small helpers of the repository side that other screens use too: the
// opener, the clipboard, and turning absolute paths in texts into short ones.

/** Opens a web address in the default browser, or in the program `withProgram` names. */
export async function openUrl(url: string, withProgram?: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url, with: withProgram });
}

/** Shows one path, or several, selected in the system's file manager. */
export async function revealInFolder(paths: string | string[]): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}

export interface CopyTextOptions {
  label?: string;
}

export async function copyText(text: string, options: CopyTextOptions = {}): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { label: options.label, text });
}

/** Backslashes become "/", then trailing "/" characters go. */
export function normalizePath(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// What may follow a shortened path: the end, white space, a quote, a
// backtick, a closing bracket, a colon or a comma.
const PATH_END = `(?=$|[\\s"'\`)\\]:,])`;

/** The spellings under which a root can appear: Android names one app folder two ways. */
function rootSpellings(root: string): string[] {
  const spellings = [root];
  if (root.startsWith('/data/user/0/')) spellings.push(`/data/data/${root.slice('/data/user/0/'.length)}`);
  else if (root.startsWith('/data/data/')) spellings.push(`/data/user/0/${root.slice('/data/data/'.length)}`);
  return spellings;
}

/**
 * Shortens absolute paths in a text: paths below `root` become relative ("."
 * for the root itself, and a leading `cd <root> &&` is dropped), and the home
 * folder becomes "~". The text itself is not normalised, so a path written
 * with backslashes stays as it is.
 */
export function shortenPaths(text: string, root?: string | null, home?: string | null): string {
  let out = text;
  if (root) {
    for (const spelling of rootSpellings(normalizePath(root))) {
      // A root of "/" normalises to nothing; an empty pattern would match everywhere.
      if (spelling === '') continue;
      const r = escapeRegExp(spelling);
      out = out.replace(new RegExp(`^(\`?)cd\\s+(?:${r}|"${r}"|'${r}')/?\\s*(?:&&|;)\\s*`), '$1');
      out = out.replace(new RegExp(`${r}/?${PATH_END}`, 'g'), '.');
      out = out.replace(new RegExp(`${r}/`, 'g'), '');
    }
  }
  if (home) {
    const h = normalizePath(home);
    if (h !== '') out = out.replace(new RegExp(`${escapeRegExp(h)}(?=$|[/\\s"'\`)\\]:,])`, 'g'), '~');
  }
  return out;
}

// The home folder is asked for once per run and kept.
let homeFolder: string | undefined;
let homeRequest: Promise<string | undefined> | undefined;

export function homeDir(): Promise<string | undefined> {
  homeRequest ??= invoke<string>('plugin:path|resolve_directory', { directory: 'Home' }).then(
    (path) => {
      homeFolder = typeof path === 'string' ? path : undefined;
      return homeFolder;
    },
    () => undefined,
  );
  return homeRequest;
}

/** For tests: forget the kept home folder. */
export function resetHomeDirForTests(): void {
  homeFolder = undefined;
  homeRequest = undefined;
}

/** The user's home folder once known (at once when an earlier screen asked for it). */
export function useHomeDir(): string | undefined {
  const [home, setHome] = useState<string | undefined>(homeFolder);
  useEffect(() => {
    if (home !== undefined) return;
    let live = true;
    homeDir().then((value) => live && value !== undefined && setHome(value));
    return () => {
      live = false;
    };
  }, [home]);
  return home;
}

/** A function that shortens paths in a text, with `root` and the user's home folder. */
export function useShortenPaths(root?: string | null): (text: string) => string {
  const home = useHomeDir();
  return useCallback((text: string) => shortenPaths(text, root, home), [root, home]);
}

/** One error text or nothing, shown by the hosts of the repository list. */
export function useNotice(): { notice: string | null; setNotice(notice: string | null): void } {
  const [notice, setNotice] = useState<string | null>(null);
  return { notice, setNotice };
}
