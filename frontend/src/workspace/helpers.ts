import { useCallback, useEffect, useState } from 'react';

import { homeDir as homeDirCommand } from '../api/path';
import { shortenPaths } from '../lib/paths';

// Small helpers of the repository side: the user's home folder, short paths
// in texts, and the notice of the list's hosts.

// The home folder is asked for once per run and kept.
let homeFolder: string | undefined;
let homeRequest: Promise<string | undefined> | undefined;

export function homeDir(): Promise<string | undefined> {
  homeRequest ??= homeDirCommand().then(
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
