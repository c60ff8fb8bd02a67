import { invoke } from '../lib/ipc';
import type { Environment, User } from '../models/account';

// The service account. A failure rejects with the service's `{error_code, message}`.

/** The signed-in user's profile for `accessToken`. */
export function me(env: Environment, accessToken: string): Promise<User> {
  return invoke<User>('me', { env, accessToken });
}

/** Ends the session of `accessToken` at the service and forgets the stored token. */
export async function logout(env: Environment, accessToken: string): Promise<void> {
  await invoke('logout', { env, accessToken });
}
