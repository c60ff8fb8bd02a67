import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { useAccount } from '../account/AccountProvider';
import { useEnvironment } from '../account/EnvironmentProvider';
import { logError } from '../api/log';
import {
  cloneHostedRepository,
  cloneRepositoryUrl,
  createProject,
  deleteWorkspaceProfile,
  linkFolder as linkFolderCommand,
  listWorkspace,
  locateRepository,
  openRepository,
  removeRepository,
  renameRepository,
  setWorkspaceProfile,
} from '../api/workspace';
import { errorToText } from '../lib/errorToText';
import type { User } from '../models/account';
import type { RepoOpenInfo, Runner, WorkspaceEntryView } from '../models/workspace';
import { useAppReady } from '../ui/appReady';

/** The open repository as the other screens describe a repository. */
export interface RepositoryDescriptor {
  is_brelmont_project: boolean;
  short_name: string;
  name: string;
  path: string;
  runner: Runner | null;
}

export type RepositoryDialog = null | 'new' | 'clone-vorel' | 'clone-url';

export interface WorkspaceValue {
  profileKey: string;
  ready: boolean;
  entries: WorkspaceEntryView[];
  current: RepoOpenInfo | null;
  repository: RepositoryDescriptor | null;
  refresh(): Promise<void>;
  open(id: string): Promise<RepoOpenInfo>;
  create(name: string, template: string): Promise<WorkspaceEntryView>;
  cloneVorel(fullName: string, isPrivate: boolean): Promise<WorkspaceEntryView>;
  cloneUrl(repoUrl: string): Promise<WorkspaceEntryView>;
  linkFolder(): Promise<WorkspaceEntryView | undefined>;
  locate(id: string): Promise<WorkspaceEntryView | undefined>;
  rename(id: string, name: string): Promise<void>;
  remove(id: string, deleteFiles: boolean): Promise<void>;
  deleteProfile(key: string): Promise<void>;
  dialog: RepositoryDialog;
  openDialog(dialog: RepositoryDialog): void;
}

const noWorkspace = () => Promise.reject(new Error('No workspace'));

const defaults: WorkspaceValue = {
  profileKey: 'local',
  ready: false,
  entries: [],
  current: null,
  repository: null,
  refresh: async () => {},
  open: noWorkspace,
  create: noWorkspace,
  cloneVorel: noWorkspace,
  cloneUrl: noWorkspace,
  linkFolder: noWorkspace,
  locate: noWorkspace,
  rename: noWorkspace,
  remove: noWorkspace,
  deleteProfile: noWorkspace,
  dialog: null,
  openDialog: () => {},
};

export const WorkspaceContext = createContext<WorkspaceValue>(defaults);

export function useWorkspace(): WorkspaceValue {
  return useContext(WorkspaceContext);
}

/** "production-42" or "dev-42" for a signed-in user, "local" otherwise. */
export function profileKeyFor(environment: string, loggedIn: boolean, user: User | undefined): string {
  if (!loggedIn || !user) return 'local';
  return `${environment.toLowerCase()}-${user.id}`;
}

export function repositoryOf(current: RepoOpenInfo | null): RepositoryDescriptor | null {
  if (!current) return null;
  return {
    is_brelmont_project: current.is_brelmont_project,
    short_name: current.entry.repo.name,
    name: current.entry.repo.name,
    path: current.entry.path,
    runner: current.runner,
  };
}

export function WorkspaceProvider({ children }: { children: ReactNode }) {
  const { current: environment } = useEnvironment();
  const { loggedIn, user, accessToken } = useAccount();
  const profileKey = profileKeyFor(environment, loggedIn, user);

  const [ready, setReady] = useState(false);
  const [entries, setEntries] = useState<WorkspaceEntryView[]>([]);
  const [current, setCurrent] = useState<RepoOpenInfo | null>(null);
  const [dialog, setDialog] = useState<RepositoryDialog>(null);
  // Grows at each profile change; list answers asked for under an older
  // profile are dropped by comparing it.
  const generation = useRef(0);
  const session = useRef({ environment, accessToken });
  session.current = { environment, accessToken };

  useAppReady(ready);

  useEffect(() => {
    const mine = ++generation.current;
    const stale = () => generation.current !== mine;
    setReady(false);
    setEntries([]);
    setCurrent(null);
    (async () => {
      try {
        await setWorkspaceProfile(profileKey);
        const listed = await listWorkspace();
        if (stale()) return;
        setEntries(listed);
        const first = listed.find((entry) => !entry.missing);
        if (!first) return;
        const opened = await openRepository(first.repo.id);
        if (stale()) return;
        setCurrent(opened);
        const again = await listWorkspace();
        if (!stale()) setEntries(again);
      } catch (error) {
        logError(`Couldn't open the workspace ${profileKey}: ${errorToText(error)}`);
      } finally {
        if (!stale()) setReady(true);
      }
    })();
  }, [profileKey]);

  const refresh = useCallback(async () => {
    const mine = generation.current;
    let listed: WorkspaceEntryView[];
    try {
      listed = await listWorkspace();
    } catch (error) {
      logError(`Couldn't list the workspace: ${errorToText(error)}`);
      return;
    }
    if (generation.current !== mine) return;
    setEntries(listed);
    // An open repository whose folder went away closes; one that is merely
    // absent from the answer stays open.
    setCurrent((open) => {
      if (!open) return open;
      const same = listed.find((entry) => entry.repo.id === open.entry.repo.id);
      return same?.missing ? null : open;
    });
  }, []);

  // Things change outside the page (folders removed, branches switched).
  useEffect(() => {
    if (!ready) return;
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [ready, refresh]);

  const open = useCallback(
    async (id: string) => {
      const info = await openRepository(id);
      setCurrent(info);
      await refresh();
      return info;
    },
    [refresh],
  );

  const openEntry = useCallback(
    async (entry: WorkspaceEntryView) => {
      await open(entry.repo.id);
      return entry;
    },
    [open],
  );

  const create = useCallback(
    async (name: string, template: string) =>
      openEntry(await createProject(name, template)),
    [openEntry],
  );

  const cloneVorel = useCallback(
    async (fullName: string, isPrivate: boolean) => {
      const { environment: env, accessToken: token } = session.current;
      return openEntry(await cloneHostedRepository(env, fullName, isPrivate, token));
    },
    [openEntry],
  );

  const cloneUrl = useCallback(
    async (repoUrl: string) => openEntry(await cloneRepositoryUrl(repoUrl)),
    [openEntry],
  );

  const linkFolder = useCallback(async () => {
    const entry = await linkFolderCommand();
    // Null: the picker was cancelled.
    if (!entry) return undefined;
    return openEntry(entry);
  }, [openEntry]);

  const locate = useCallback(
    async (id: string) => {
      const entry = await locateRepository(id);
      if (!entry) return undefined;
      await refresh();
      return entry;
    },
    [refresh],
  );

  const rename = useCallback(
    async (id: string, name: string) => {
      await renameRepository(id, name);
      // The title bar shows the new name before the list comes back.
      setCurrent((open) =>
        open && open.entry.repo.id === id
          ? { ...open, entry: { ...open.entry, repo: { ...open.entry.repo, name } } }
          : open,
      );
      await refresh();
    },
    [refresh],
  );

  const remove = useCallback(
    async (id: string, deleteFiles: boolean) => {
      await removeRepository(id, deleteFiles);
      setCurrent((open) => (open && open.entry.repo.id === id ? null : open));
      await refresh();
    },
    [refresh],
  );

  const deleteProfile = useCallback(async (key: string) => {
    await deleteWorkspaceProfile(key);
  }, []);

  const repository = useMemo(() => repositoryOf(current), [current]);

  const value = useMemo<WorkspaceValue>(
    () => ({
      profileKey,
      ready,
      entries,
      current,
      repository,
      refresh,
      open,
      create,
      cloneVorel,
      cloneUrl,
      linkFolder,
      locate,
      rename,
      remove,
      deleteProfile,
      dialog,
      openDialog: setDialog,
    }),
    [
      profileKey,
      ready,
      entries,
      current,
      repository,
      refresh,
      open,
      create,
      cloneVorel,
      cloneUrl,
      linkFolder,
      locate,
      rename,
      remove,
      deleteProfile,
      dialog,
    ],
  );

  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}
