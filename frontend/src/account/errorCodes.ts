/** The service's error code of a GitHub or GitLab sign-in that the user cancelled. */
export const oauthCancelledCode = 5;

/** Account states the service reports as an incomplete account's status. */
export enum AccountErrorCode {
  EmailNotFound = 1000,
  EmailUnverified = 1001,
  PasswordNotSet = 1003,
  GithubNotLinked = 1004,
}
