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
