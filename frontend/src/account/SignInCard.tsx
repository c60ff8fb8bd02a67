import { useEffect, useState } from 'react';

import { checkEmailOauth, getProfile, getToken } from '../api/account';
import { listen } from '../api/events';
import { logDebug, logError } from '../api/log';
import { serviceWebDomain } from '../lib/config';
import { AccountErrorCode, accountStatusForLog, isIncomplete, isReady, type OauthRedirect } from '../models/account';
import { Button, LinkButton } from '../ui/Button';
import { SettingsGroup, SettingsSection } from '../ui/SettingsLayout';
import { useAccount } from './AccountProvider';
import { useEnvironment } from './EnvironmentProvider';
import { OAuthSignInButtons } from './OAuthSignInButtons';
import { SetPasswordDialog, SignInDialog, SignUpDialog, VerifyEmailDialog } from './SignInDialogs';

type OpenDialog = 'none' | 'sign-in' | 'sign-up' | 'set-password' | 'verify-email';

/** The dialog a Google redirect's account status leads to. */
export function dialogForStatus(status: unknown): OpenDialog {
  if (isReady(status)) return 'sign-in';
  if (isIncomplete(status)) {
    if (status.Incomplete.status === AccountErrorCode.EmailUnverified) return 'verify-email';
    if (status.Incomplete.status === AccountErrorCode.PasswordNotSet) return 'set-password';
    return 'sign-up';
  }
  return 'sign-up';
}

/** The signed-out account section: e-mail sign-in, the providers, sign-up. */
export function SignInCard() {
  const { current: env } = useEnvironment();
  const { onLoggedIn } = useAccount();
  const [dialog, setDialog] = useState<OpenDialog>('none');
  const [emailFromOAuth, setEmailFromOAuth] = useState<string | undefined>();
  const [verificationSent, setVerificationSent] = useState(false);

  useEffect(() => {
    let unlisten: (() => Promise<void>) | undefined;
    let live = true;
    const handleGoogleRedirect = async (payload: OauthRedirect) => {
      logDebug('Received OAuth redirect event.');
      try {
        const token = await getToken(payload);
        logDebug(`OAuth token exchange succeeded (scope: ${token.scope ?? 'n/a'}).`);
        const profile = await getProfile(token.access_token);
        setEmailFromOAuth(profile.email);
        const status = await checkEmailOauth(env, profile.email);
        logDebug(`Account status: ${accountStatusForLog(status)}`);
        if (isReady(status)) logDebug('Account is ready.');
        else if (isIncomplete(status)) logDebug('Account is incomplete.');
        else logDebug('Account not found.');
        setDialog(dialogForStatus(status));
      } catch (failure) {
        logError(`Error processing OAuth response: ${JSON.stringify(failure)}`);
      }
    };
    listen<OauthRedirect>('oauth_redirect_uri', (payload) => void handleGoogleRedirect(payload))
      .then((fn) => {
        if (live) unlisten = fn;
        else void fn();
      })
      .catch((failure) => {
        logError(`Error listening OAuth event: ${String(failure)}`);
        setDialog('none');
        setEmailFromOAuth(undefined);
      });
    return () => {
      live = false;
      void unlisten?.();
    };
  }, [env]);

  const dismissed = () => {
    setDialog('none');
    setEmailFromOAuth(undefined);
  };

  return (
    <SettingsSection title="Account">
      <SettingsGroup>
        <div className="flex flex-col gap-3 px-3 py-3">
          <div>
            <h3 className="m-0 text-[13px] font-semibold text-ink-strong">Sign in to Vorel</h3>
            <p className="mt-1 mb-0 text-[11px] leading-relaxed text-gray-500">
              Your account syncs repositories, publishes to {serviceWebDomain} and runs Vorel Code.
            </p>
          </div>
          <Button variant="primary" className="w-full" onClick={() => setDialog('sign-in')}>
            Sign in
          </Button>
          <div className="flex items-center gap-2 text-[11px] text-gray-500">
            <span className="h-px flex-1 bg-white/10" />
            or
            <span className="h-px flex-1 bg-white/10" />
          </div>
          <OAuthSignInButtons />
          <p className="m-0 text-center text-[11px] text-gray-400">
            New to Vorel?{' '}
            <LinkButton className="text-[11px]" onClick={() => setDialog('sign-up')}>
              Create an account
            </LinkButton>
          </p>
        </div>
      </SettingsGroup>
      <SignInDialog
        shouldOpen={dialog === 'sign-in'}
        emailFromOAuth={emailFromOAuth}
        onDismissed={dismissed}
        onLoggedIn={() => onLoggedIn()}
        onResendResetPasswordInstructionSent={() => setDialog('set-password')}
      />
      <SignUpDialog shouldOpen={dialog === 'sign-up'} emailFromOAuth={emailFromOAuth} onDismissed={dismissed} />
      <VerifyEmailDialog
        shouldOpen={dialog === 'verify-email'}
        emailFromOAuth={emailFromOAuth}
        onDismissed={dismissed}
        sent={verificationSent}
        onSent={() => setVerificationSent(true)}
      />
      <SetPasswordDialog shouldOpen={dialog === 'set-password'} emailFromOAuth={emailFromOAuth} onDismissed={dismissed} />
    </SettingsSection>
  );
}
