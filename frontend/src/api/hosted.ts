import { invoke } from '../lib/ipc';
import type { Environment } from '../models/account';
import type { HostedRepository } from '../models/hosted';

// The user's repositories on the product service: listing them, publishing the
// open repository as one, and pushing and pulling its current branch. Each call
// carries the account token; failures reject with the command's error value.

/** The signed-in user's hosted repositories, in the service's order. */
export async function listRepos(env: Environment, accessToken: string): Promise<HostedRepository[]> {
  const value = await invoke<unknown>('list_repos', { env, accessToken });
  return Array.isArray(value) ? (value as HostedRepository[]) : [];
}

/** Publishes the repository at `repoPath`; answers the hosted repository's web address. */
export function publishRepo(
  env: Environment,
  name: string,
  repoPath: string,
  isPrivate: boolean,
  accessToken: string,
): Promise<string> {
  return invoke<string>('publish_repo', { env, name, repoPath, isPrivate, accessToken });
}

/** Fast-forwards the current branch from `origin`; answers the back end's message. */
export function pullRepo(env: Environment, repoPath: string, accessToken: string): Promise<string> {
  return invoke<string>('pull_repo', { env, repoPath, accessToken });
}

/** Pushes the current branch to the branch of the same name on `origin`. */
export async function pushRepo(env: Environment, repoPath: string, accessToken: string): Promise<void> {
  await invoke('push_repo', { env, repoPath, accessToken });
}
