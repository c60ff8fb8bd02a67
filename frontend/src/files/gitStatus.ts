import { normalizePath } from '../lib/paths';
import type { GitFileStatus, GitStatusMap } from '../models/git';

// How the file tree draws the Git status of the open repository's paths, and
// the lookups it draws with.

export interface GitStatusStyle {
  /** A colour token of the style sheet. */
  color: string;
  badge: string | null;
  label: string;
  opacity: number;
}

export const gitStatusStyles: Record<GitFileStatus, GitStatusStyle> = {
  modified: { color: 'var(--accent-soft)', badge: 'M', label: 'Modified', opacity: 1 },
  added: { color: 'var(--positive)', badge: 'A', label: 'Added', opacity: 1 },
  untracked: { color: 'var(--positive)', badge: 'U', label: 'Untracked', opacity: 1 },
  deleted: { color: 'var(--negative)', badge: 'D', label: 'Deleted', opacity: 1 },
  conflicted: { color: 'var(--negative)', badge: '!', label: 'Conflict', opacity: 1 },
  ignored: { color: 'var(--ink-muted)', badge: null, label: 'Ignored by git', opacity: 0.6 },
};

/** Most severe first; "ignored" never rolls up. */
export const statusSeverityOrder: GitFileStatus[] = ['conflicted', 'deleted', 'modified', 'added', 'untracked'];

function severity(status: GitFileStatus): number {
  const index = statusSeverityOrder.indexOf(status);
  return index < 0 ? statusSeverityOrder.length : index;
}

/** The proper prefixes of a relative path: "a", "a/b" for "a/b/c". */
function properPrefixes(path: string): string[] {
  const segments = path.split('/');
  const prefixes: string[] = [];
  for (let i = 1; i < segments.length; i++) prefixes.push(segments.slice(0, i).join('/'));
  return prefixes;
}

/** Each folder's most severe descendant status. */
export function rollUp(map: GitStatusMap): Map<string, GitFileStatus> {
  const folders = new Map<string, GitFileStatus>();
  for (const [path, status] of Object.entries(map)) {
    if (status === 'ignored') continue;
    for (const prefix of properPrefixes(path)) {
      const held = folders.get(prefix);
      if (held === undefined || severity(status) < severity(held)) folders.set(prefix, status);
    }
  }
  return folders;
}

export interface GitStatusLookups {
  relativePath(path: string): string;
  fileStatus(path: string): GitFileStatus | undefined;
  folderStatus(path: string): GitFileStatus | undefined;
}

export const noGitStatus: GitStatusLookups = {
  relativePath: (path) => path,
  fileStatus: () => undefined,
  folderStatus: () => undefined,
};

/** The three lookups for a root and a status map; build once per map. */
export function makeGitStatusLookups(rawRoot: string, map: GitStatusMap): GitStatusLookups {
  const root = normalizePath(rawRoot);
  const folders = rollUp(map);
  const inRepo = (path: string): string | undefined => {
    const normal = normalizePath(path);
    return normal.startsWith(`${root}/`) ? normal.slice(root.length + 1) : undefined;
  };
  const underIgnored = (relative: string) => properPrefixes(relative).some((prefix) => map[prefix] === 'ignored');
  return {
    relativePath: (path) => inRepo(path) ?? normalizePath(path),
    fileStatus: (path) => {
      const relative = inRepo(path);
      if (relative === undefined) return undefined;
      if (Object.prototype.hasOwnProperty.call(map, relative)) return map[relative];
      return underIgnored(relative) ? 'ignored' : undefined;
    },
    folderStatus: (path) => {
      const relative = inRepo(path);
      if (relative === undefined) return undefined;
      if (map[relative] === 'ignored' || underIgnored(relative)) return 'ignored';
      const rolled = folders.get(relative);
      if (rolled !== undefined) return rolled;
      return Object.prototype.hasOwnProperty.call(map, relative) ? map[relative] : undefined;
    },
  };
}
