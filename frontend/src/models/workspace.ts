// The workspace's repositories as the workspace commands answer them.

export interface Remote {
  host: string;
  full_name: string;
  web_url: string;
}

export type Location =
  | { kind: 'managed'; slug: string }
  | { kind: 'linked'; path: string; bookmark?: string | null };

export interface WorkspaceRepo {
  id: string;
  name: string;
  location: Location;
  remote?: Remote | null;
  added_at?: string;
  last_opened_at?: string;
}

export interface WorkspaceEntryView {
  repo: WorkspaceRepo;
  /** The repository's folder on this device. */
  path: string;
  /** The folder is not on disk. */
  missing: boolean;
}

/** The detected runner as the back end numbers it (0 NodeJs … 255 Monorepo). */
export type Runner = number;

export interface RepoOpenInfo {
  entry: WorkspaceEntryView;
  runner: Runner | null;
  is_brelmont_project: boolean;
}

export interface RepoSummary {
  branch: string | null;
  changed: number;
  ahead: number;
  behind: number;
}
