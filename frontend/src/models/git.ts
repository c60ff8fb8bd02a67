export type GitFileStatus = 'conflicted' | 'added' | 'untracked' | 'deleted' | 'modified' | 'ignored';

/** Path relative to the repository root ("/"-separated) to its status, as `git_status` answers it. */
export type GitStatusMap = Record<string, GitFileStatus>;

/** One commit of the `git_log` answer, newest first, every commit after all of its children. */
export interface CommitInfo {
  id: string;
  short_id: string;
  /** Parent identifiers, first parent first. */
  parents: string[];
  summary: string;
  author: string;
  /** Seconds since 1970. */
  time: number;
  /** Branches whose tip is this commit. */
  refs: string[];
  is_head: boolean;
}

/** One branch of the `git_branches` answer. */
export interface BranchInfo {
  name: string;
  is_remote: boolean;
  is_head: boolean;
}
