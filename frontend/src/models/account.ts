// The service account as the service commands describe it.

/** The service environment every service command runs against. */
export type Environment = 'Production' | 'Dev' | (string & {});

export const ENVIRONMENTS: Environment[] = ['Production', 'Dev'];

/** The signed-in user as the service describes it. */
export interface User {
  id: number | string;
  email: string;
  created_at?: string;
  updated_at?: string;
}

/** The service's error code of a GitHub or GitLab sign-in that the user cancelled. */
export const oauthCancelledCode = 5;

/** Account states the service reports as an incomplete account's status. */
export enum AccountErrorCode {
  EmailNotFound = 1000,
  EmailUnverified = 1001,
  PasswordNotSet = 1003,
  GithubNotLinked = 1004,
}

/** The state of an account after a sign-in or a status lookup. */
export type AccountStatus =
  | 'NotFound'
  | { Ready: { access_token: string } }
  | { Incomplete: { status: number } };

export function isReady(value: unknown): value is { Ready: { access_token: string } } {
  return value !== null && typeof value === 'object' && 'Ready' in (value as object);
}

/** An account status as JSON for a log line, with a `Ready` token hidden. */
export function accountStatusForLog(value: unknown): string {
  if (isReady(value)) return JSON.stringify({ Ready: { access_token: '<hidden>' } });
  return JSON.stringify(value);
}

export function isIncomplete(value: unknown): value is { Incomplete: { status: number } } {
  return value !== null && typeof value === 'object' && 'Incomplete' in (value as object);
}

/** The query of Google's redirect, as the back end's listener reports it. */
export interface OauthRedirect {
  code: string | null;
  scope: string | null;
  authuser: number;
  prompt: string;
}

export type OauthProvider = 'github' | 'gitlab';

/** Google's answer to the code exchange (the fields the page reads). */
export interface GoogleToken {
  access_token: string;
  scope?: string | null;
}

/** Google's profile (the field the page reads). */
export interface GoogleProfile {
  email: string;
}
