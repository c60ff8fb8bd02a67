import { invoke } from '../lib/ipc';
import type {
  AccountStatus,
  Environment,
  GoogleProfile,
  GoogleToken,
  OauthProvider,
  OauthRedirect,
  User,
} from '../models/account';

// The service account. A failure rejects with the service's `{error_code, message}`.

/** The signed-in user's profile for `accessToken`. */
export function me(env: Environment, accessToken: string): Promise<User> {
  return invoke<User>('me', { env, accessToken });
}

/** Ends the session of `accessToken` at the service and forgets the stored token. */
export async function logout(env: Environment, accessToken: string): Promise<void> {
  await invoke('logout', { env, accessToken });
}

/** Signs in with e-mail and password; a `Ready` answer has stored the token. */
export function login(env: Environment, email: string, password: string): Promise<AccountStatus> {
  return invoke<AccountStatus>('login', { env, username: email, password });
}

export async function signup(env: Environment, email: string, password: string): Promise<void> {
  await invoke('signup', { env, username: email, password });
}

export async function resendEmailVerification(env: Environment, email: string): Promise<void> {
  await invoke('resend_email_verification', { env, email });
}

export async function resendResetPasswordInstruction(env: Environment, email: string): Promise<void> {
  await invoke('resend_reset_password_instruction', { env, email });
}

export async function resetPassword(env: Environment, token: string, password: string): Promise<void> {
  await invoke('reset_password', { env, token, password });
}

/** Signs in through the provider in the system browser; answers when the browser comes back. */
export function oauthSignIn(env: Environment, provider: OauthProvider): Promise<AccountStatus> {
  return invoke<AccountStatus>('oauth_sign_in', { env, provider });
}

export async function oauthSignInCancel(): Promise<void> {
  await invoke('oauth_sign_in_cancel');
}

export function getToken(oauthRedirect: OauthRedirect): Promise<GoogleToken> {
  return invoke<GoogleToken>('get_token', { oauthRedirect });
}

export function getProfile(accessToken: string): Promise<GoogleProfile> {
  return invoke<GoogleProfile>('get_profile', { accessToken });
}

export function checkEmailOauth(env: Environment, email: string): Promise<AccountStatus> {
  return invoke<AccountStatus>('check_email_oauth', { env, email });
}

export async function removeAccount(env: Environment, accessToken: string): Promise<void> {
  await invoke('remove_account', { env, accessToken });
}
