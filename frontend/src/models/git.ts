export type GitFileStatus = 'conflicted' | 'added' | 'untracked' | 'deleted' | 'modified' | 'ignored';

/** Path relative to the repository root ("/"-separated) to its status, as `git_status` answers it. */
export type GitStatusMap = Record<string, GitFileStatus>;
