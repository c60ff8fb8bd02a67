import { invoke } from '../lib/ipc';
import type { BranchInfo, CommitInfo, GitStatusMap } from '../models/git';

/** The status of every changed or ignored path of the repository at `path`. */
export function gitStatus(path: string): Promise<GitStatusMap> {
  return invoke<GitStatusMap>('git_status', { path });
}

/** Commits every change; answers the new commit's short identifier. */
export function gitCommit(path: string, message: string, authorEmail?: string): Promise<string> {
  const args: Record<string, unknown> = { path, message };
  if (authorEmail) args.authorEmail = authorEmail;
  return invoke<string>('git_commit', args);
}

/** Up to 500 commits reachable from HEAD and the local branches (the back end's default). */
export function gitLog(path: string): Promise<CommitInfo[]> {
  return invoke<CommitInfo[]>('git_log', { path });
}

export function gitBranches(path: string): Promise<BranchInfo[]> {
  return invoke<BranchInfo[]>('git_branches', { path });
}

/** Checks out `name` (made first when `create`); answers the local branch now checked out. */
export function gitSwitchBranch(path: string, name: string, create: boolean): Promise<string> {
  return invoke<string>('git_switch_branch', { path, name, create });
}
