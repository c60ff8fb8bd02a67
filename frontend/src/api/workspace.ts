import { invoke } from '../lib/ipc';
import type { Environment } from '../models/account';
import type { RepoOpenInfo, RepoSummary, WorkspaceEntryView } from '../models/workspace';

// The workspace of the current profile: its list of repositories and what can
// be done with them. Failures reject with the command's error value.

/** Makes `key` ("local", "production-42" …) the profile the other calls work on. */
export async function setWorkspaceProfile(key: string): Promise<void> {
  await invoke('workspace_set_profile', { key });
}

/** Deletes the stored workspace of the profile `key`. */
export async function deleteWorkspaceProfile(key: string): Promise<void> {
  await invoke('workspace_delete_profile', { key });
}

/** The profile's repositories; an answer that is not a list counts as empty. */
export async function listWorkspace(): Promise<WorkspaceEntryView[]> {
  const value = await invoke<unknown>('workspace_list');
  return Array.isArray(value) ? (value as WorkspaceEntryView[]) : [];
}

export function openRepository(id: string): Promise<RepoOpenInfo> {
  return invoke<RepoOpenInfo>('workspace_open', { id });
}

/** A new project from `template` in the workspace's own folder. */
export function createProject(name: string, template: string): Promise<WorkspaceEntryView> {
  return invoke<WorkspaceEntryView>('workspace_create', { name, template });
}

export function cloneHostedRepository(
  env: Environment,
  fullName: string,
  isPrivate: boolean,
  accessToken: string | undefined,
): Promise<WorkspaceEntryView> {
  return invoke<WorkspaceEntryView>('workspace_clone_vorel', { env, fullName, isPrivate, accessToken });
}

export function cloneRepositoryUrl(repoUrl: string): Promise<WorkspaceEntryView> {
  return invoke<WorkspaceEntryView>('workspace_clone_url', { repoUrl });
}

/** Asks for a folder and adds it; null when the picker was cancelled. */
export function linkFolder(): Promise<WorkspaceEntryView | null> {
  return invoke<WorkspaceEntryView | null>('workspace_link_folder');
}

/** Asks where a missing repository went; null when the picker was cancelled. */
export function locateRepository(id: string): Promise<WorkspaceEntryView | null> {
  return invoke<WorkspaceEntryView | null>('workspace_locate', { id });
}

export async function renameRepository(id: string, name: string): Promise<void> {
  await invoke('workspace_rename', { id, name });
}

/** Takes the repository off the list; `deleteFiles` also deletes its folder. */
export async function removeRepository(id: string, deleteFiles: boolean): Promise<void> {
  await invoke('workspace_remove', { id, deleteFiles });
}

/** Branch and counts of changed, ahead and behind commits for a row of the list. */
export function repositorySummary(id: string): Promise<RepoSummary> {
  return invoke<RepoSummary>('workspace_repo_summary', { id });
}
