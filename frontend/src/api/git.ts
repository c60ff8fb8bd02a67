import { invoke } from '../lib/ipc';
import type { GitStatusMap } from '../models/git';

/** The status of every changed or ignored path of the repository at `path`. */
export function gitStatus(path: string): Promise<GitStatusMap> {
  return invoke<GitStatusMap>('git_status', { path });
}
