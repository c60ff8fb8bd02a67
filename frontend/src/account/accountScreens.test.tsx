import { Theme } from '@radix-ui/themes';
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { accountStatusForLog } from '../models/account';
import { flush, render } from '../lib/testRender';
import { accountInitials, codeAgentStatus } from './AccountCard';
import { isCancelledSignIn, OAuthSignInButtons, signInErrorText } from './OAuthSignInButtons';
import { dialogForStatus, SignInCard } from './SignInCard';

afterEach(removeBridge);

describe('account screen rules', () => {
  it('logs an account status without its token', () => {
    expect(accountStatusForLog({ Ready: { access_token: 'secret-token' } })).toBe('{"Ready":{"access_token":"<hidden>"}}');
    expect(accountStatusForLog({ Incomplete: { status: 1001 } })).toBe('{"Incomplete":{"status":1001}}');
    expect(accountStatusForLog('NotFound')).toBe('"NotFound"');
  });

  it('picks the dialog of a Google redirect by account status', () => {
    expect(dialogForStatus({ Ready: { access_token: 't' } })).toBe('sign-in');
    expect(dialogForStatus({ Incomplete: { status: 1000 } })).toBe('sign-up');
    expect(dialogForStatus({ Incomplete: { status: 1001 } })).toBe('verify-email');
    expect(dialogForStatus({ Incomplete: { status: 1003 } })).toBe('set-password');
    expect(dialogForStatus({ Incomplete: { status: 1006 } })).toBe('sign-up');
    expect(dialogForStatus('NotFound')).toBe('sign-up');
  });

  it('shows the first Vorel Code status that holds', () => {
    expect(codeAgentStatus(false, true, 'Production').text).toBe('Not available on this device');
    expect(codeAgentStatus(true, true, 'Dev').text).toBe('Signs in separately in Dev');
    expect(codeAgentStatus(true, true, 'Production').text).toBe('Connected');
    expect(codeAgentStatus(true, false, 'Production').text).toBe('Connecting…');
  });

  it('words sign-in failures and initials', () => {
    expect(isCancelledSignIn({ error_code: 5, message: 'Cancelled.' })).toBe(true);
    expect(signInErrorText({ error_code: 2, message: 'Sign-in timed out. Please try again.' })).toBe(
      'Sign-in timed out. Please try again.',
    );
    expect(signInErrorText({ error_code: 100, message: '' })).toBe('Sign-in failed. Please try again.');
    expect(signInErrorText('boom')).toBe('Sign-in failed. Please try again.');
    expect(accountInitials('jane.doe@x.y')).toBe('JD');
    expect(accountInitials('x@y')).toBe('X');
    expect(accountInitials('._-@y')).toBe('?');
  });
});

function button(container: HTMLElement, text: string): HTMLButtonElement {
  const found = [...container.querySelectorAll('button')].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no button ${text}`);
  return found as HTMLButtonElement;
}

describe('OAuthSignInButtons', () => {
  it('stays silent on a cancelled sign-in and shows other failures', async () => {
    let reject: (e: unknown) => void = () => {};
    const calls: string[] = [];
    installBridge((cmd) => {
      calls.push(cmd);
      if (cmd === 'oauth_sign_in') return new Promise((_, r) => (reject = r));
      return null;
    });
    const view = await render(<OAuthSignInButtons />);
    await act(async () => button(view.container, 'Continue with GitHub').click());
    expect(view.container.textContent).toContain('Waiting for browser…');
    await act(async () => button(view.container, 'Cancel').click());
    expect(calls).toContain('oauth_sign_in_cancel');
    await act(async () => reject({ error_code: 5, message: 'Cancelled.' }));
    await flush();
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(view.container.textContent).toContain('Continue with GitLab');

    await act(async () => button(view.container, 'Continue with GitLab').click());
    await act(async () => reject({ error_code: 2, message: 'Sign-in timed out. Please try again.' }));
    await flush();
    expect(view.container.querySelector('[role="alert"]')?.textContent).toContain('Sign-in timed out. Please try again.');
    await view.unmount();
  });
});

describe('SignInCard', () => {
  it('opens the dialog a Google redirect leads to, with the e-mail filled in', async () => {
    const calls: [string, unknown][] = [];
    const { emit } = installBridge((cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'get_token') return { access_token: 'g', scope: 'email' };
      if (cmd === 'get_profile') return { email: 'someone@example.com' };
      if (cmd === 'check_email_oauth') return { Incomplete: { status: 1001 } };
      return null;
    });
    const view = await render(
      <Theme>
        <SignInCard />
      </Theme>,
    );
    await act(async () => emit('oauth_redirect_uri', { code: 'c', scope: null, authuser: 0, prompt: 'consent' }));
    await flush();
    await flush();
    expect(calls.map(([c]) => c)).toEqual(expect.arrayContaining(['get_token', 'get_profile', 'check_email_oauth']));
    expect(document.body.textContent).toContain('Verify Your Email');
    const email = document.querySelector<HTMLInputElement>('input[placeholder="Enter your email"]');
    expect(email?.value).toBe('someone@example.com');
    expect(email?.disabled).toBe(true);
    await view.unmount();
  });
});
