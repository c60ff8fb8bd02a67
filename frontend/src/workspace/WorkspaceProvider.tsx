import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';

import { useAppReady } from '../shell/appReady';

// A stand-in for the workspace state until the repository list lands: no
// profile work, nothing open, ready at once (so the splash can leave).

export interface WorkspaceRepo {
  id: string;
  name: string;
  location: { kind: 'managed' | 'linked' | string };
  remote?: { host: string; full_name: string; web_url: string } | null;
}

export interface WorkspaceEntryView {
  repo: WorkspaceRepo;
  path: string;
  missing: boolean;
}

export interface RepoOpenInfo {
  entry: WorkspaceEntryView;
  runner: unknown;
  is_brelmont_project: boolean;
}

export type RepositoryDialog = null | 'new' | 'clone-vorel' | 'clone-url';

export interface WorkspaceValue {
  profileKey: string;
  ready: boolean;
  entries: WorkspaceEntryView[];
  current: RepoOpenInfo | null;
  /** Kept as `openRepo` too, for screens that only ask "is anything open?". */
  openRepo: RepoOpenInfo | null;
  refresh(): Promise<void>;
  open(id: string): Promise<RepoOpenInfo>;
  dialog: RepositoryDialog;
  openDialog(dialog: RepositoryDialog): void;
}

const noWorkspace = () => Promise.reject(new Error('No workspace'));

const WorkspaceContext = createContext<WorkspaceValue>({
  profileKey: 'local',
  ready: false,
  entries: [],
  current: null,
  openRepo: null,
  refresh: async () => {},
  open: noWorkspace,
  dialog: null,
  openDialog: () => {},
});

export function useWorkspace(): WorkspaceValue {
  return useContext(WorkspaceContext);
}

export function WorkspaceProvider({ children }: { children: ReactNode }) {
  const [dialog, setDialog] = useState<RepositoryDialog>(null);
  useAppReady(true);

  const value = useMemo<WorkspaceValue>(
    () => ({
      profileKey: 'local',
      ready: true,
      entries: [],
      current: null,
      openRepo: null,
      refresh: async () => {},
      open: noWorkspace,
      dialog,
      openDialog: setDialog,
    }),
    [dialog],
  );

  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}
