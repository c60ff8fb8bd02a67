import { useState } from 'react';

import { oauthSignIn, oauthSignInCancel } from '../api/account';
import { logError } from '../api/log';
import { isErrorResponse } from '../models/errors';
import { isReady, oauthCancelledCode, type OauthProvider } from '../models/account';
import { Button, LinkButton } from '../ui/Button';
import { ErrorAlert } from '../ui/ErrorAlert';
import { Spinner } from '../ui/Spinner';
import { useAccount } from './AccountProvider';
import { useEnvironment } from './EnvironmentProvider';

/** Whether a failed sign-in was cancelled by the user (nothing to show). */
export function isCancelledSignIn(error: unknown): boolean {
  return isErrorResponse(error) && error.error_code === oauthCancelledCode;
}

/** The text shown for a failed sign-in. */
export function signInErrorText(error: unknown): string {
  if (isErrorResponse(error) && error.message !== '') return error.message;
  return 'Sign-in failed. Please try again.';
}

export function GitHubIcon() {
  return (
    <svg width={15} height={15} viewBox="0 0 16 16" fill="currentColor" aria-hidden="true">
      <path d="M8 0a8 8 0 0 0-2.53 15.59c.4.07.55-.17.55-.38v-1.33c-2.23.48-2.7-1.07-2.7-1.07-.36-.93-.89-1.17-.89-1.17-.73-.5.06-.49.06-.49.8.06 1.23.83 1.23.83.72 1.22 1.87.87 2.33.67.07-.52.28-.87.5-1.07-1.78-.2-3.65-.89-3.65-3.95 0-.87.31-1.59.82-2.15-.08-.2-.36-1.02.08-2.12 0 0 .67-.21 2.2.82a7.6 7.6 0 0 1 4 0c1.53-1.04 2.2-.82 2.2-.82.44 1.1.16 1.92.08 2.12.51.56.82 1.27.82 2.15 0 3.07-1.87 3.75-3.65 3.95.29.25.54.73.54 1.48v2.2c0 .21.15.46.55.38A8 8 0 0 0 8 0Z" />
    </svg>
  );
}

export function GitLabIcon() {
  return (
    <svg width={15} height={15} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="m23.6 9.59-.03-.09L20.3.98a.85.85 0 0 0-.34-.4.87.87 0 0 0-1 .05.87.87 0 0 0-.29.44l-2.2 6.75H7.53L5.33 1.07a.86.86 0 0 0-.29-.44.87.87 0 0 0-1-.05.86.86 0 0 0-.34.4L.43 9.5l-.03.09a6.07 6.07 0 0 0 2.01 7.01l.01.01.03.02 4.97 3.72 2.46 1.86 1.5 1.13a1.01 1.01 0 0 0 1.22 0l1.5-1.13 2.46-1.86 5-3.74.01-.01a6.07 6.07 0 0 0 2.01-7.01Z" />
    </svg>
  );
}

/** "Continue with GitHub" and "Continue with GitLab", or the wait for the browser. */
export function OAuthSignInButtons() {
  const { current: env } = useEnvironment();
  const { onLoggedIn } = useAccount();
  const [pending, setPending] = useState<OauthProvider | null>(null);
  const [error, setError] = useState<string | null>(null);

  const start = async (provider: OauthProvider) => {
    setError(null);
    setPending(provider);
    try {
      const answer = await oauthSignIn(env, provider);
      if (isReady(answer)) onLoggedIn(provider, answer.Ready.access_token);
    } catch (failure) {
      if (!isCancelledSignIn(failure)) {
        logError(`OAuth sign-in failed: ${JSON.stringify(failure)}`);
        setError(signInErrorText(failure));
      }
    } finally {
      setPending(null);
    }
  };

  const cancel = () => {
    oauthSignInCancel().catch((failure) => logError(`Cancelling OAuth sign-in failed: ${String(failure)}`));
  };

  if (pending) {
    return (
      <div className="flex flex-col items-center gap-1 py-1">
        <div className="flex items-center gap-2 text-[12px] text-gray-300">
          <Spinner size="1" />
          Waiting for browser…
        </div>
        <LinkButton className="text-[11px]" onClick={cancel}>
          Cancel
        </LinkButton>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <Button className="w-full" onClick={() => void start('github')}>
        <GitHubIcon />
        Continue with GitHub
      </Button>
      <Button className="w-full" onClick={() => void start('gitlab')}>
        <GitLabIcon />
        Continue with GitLab
      </Button>
      {error && <ErrorAlert>{error}</ErrorAlert>}
    </div>
  );
}
