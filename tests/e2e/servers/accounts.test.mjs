// The account screens in the real window, in the Dev environment, against the
// service fake on the Dev servers (127.0.0.1:3000, the cloud at localhost:8088, the
// probe and Google on the TLS origin). A test `.desktop` handler stands in for the
// system browser: it records each address and fetches it with `curl -L`.
// Runs inside tests/servers/with-servers.sh; skipped without the servers.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { SCREENSHOT_DIR, dataDir, installBrowser, makeHome, startApp } from '../lib/driver.mjs';

const DEV = 'http://127.0.0.1:3000';
const TLS_HOST = '127.0.0.1:3443';
const ESCAPE = '\uE00C';
const servers = !!process.env.VOREL_TEST_SERVER_STATE;

async function fake(what, body = {}) {
  const res = await fetch(`${DEV}/__fake/${what}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  return res.json();
}

function devHome() {
  const home = makeHome();
  mkdirSync(dataDir(home), { recursive: true });
  writeFileSync(path.join(dataDir(home), '.setting.dat'), '{"environment":"Dev"}', { mode: 0o600 });
  return home;
}

const appEnv = {
  VOREL_PROBE_HOST: TLS_HOST, VOREL_GOOGLE_TOKEN_HOST: TLS_HOST, VOREL_GOOGLE_USERINFO_HOST: TLS_HOST,
};

describe('account screens in Dev', { skip: !servers && 'needs the loopback servers (tests/servers/with-servers.sh)' }, () => {
  let app;
  let home;
  let browserLog;
  // The window's picture trails the page by a frame or two: let it catch up first.
  const shot = async (name) => {
    await app.execAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));');
    await new Promise((r) => setTimeout(r, 250));
    await app.screenshot(path.join(SCREENSHOT_DIR, `${name}.png`));
  };
  const accountFile = () => path.join(dataDir(home), '.account.dat');
  const storedToken = () => {
    if (!existsSync(accountFile())) return undefined;
    return JSON.parse(readFileSync(accountFile(), 'utf8') || '{}').access_token;
  };
  const journal = async (method, p) => (await fake('journal')).filter((e) => e.method === method && e.path === p);

  const dialogText = () => app.exec(`return document.querySelector('[role="dialog"],[role="alertdialog"]')?.innerText ?? '';`);
  const dialogTitle = () => app.exec(`const d = document.querySelector('[role="dialog"],[role="alertdialog"]');
      return (d && document.getElementById(d.getAttribute('aria-labelledby'))?.textContent) ?? '';`);
  const dialogOpen = () => app.exec(`return !!document.querySelector('[role="dialog"],[role="alertdialog"]');`);
  const waitDialogText = (text, timeout = 10000) => app.waitFor(async () => (await dialogText()).includes(text), { timeout })
    .catch(async (e) => { throw new Error(`"${text}" not shown; the dialog reads: ${await dialogText()} (${e.message})`); });
  const panelText = () => app.exec(`return document.querySelector('.side-panel-body')?.textContent ?? '';`);
  const badge = () => app.exec(`return document.querySelector('.side-panel-body .rounded-full.size-9')?.textContent ?? '';`);
  const waitPanelText = (text, timeout = 10000) => app.waitFor(async () => (await panelText()).includes(text), { timeout })
    .catch(async (e) => { throw new Error(`"${text}" not shown; the panel reads: ${await panelText()} (${e.message})`); });
  const dialogButton = (label) => app.findX(`//*[@role="dialog" or @role="alertdialog"]//button[normalize-space(.)="${label}"]`);
  const panelButton = (label) => app.findX(`//*[contains(@class,"side-panel-body")]//button[normalize-space(.)="${label}"]`);
  const field = (placeholder) => app.find(`[role="dialog"] input[placeholder="${placeholder}"]`);
  // Empties a field the way React sees it, then types into it.
  const retype = async (el, text) => {
    await app.exec(`const el = arguments[0];
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
      el.dispatchEvent(new Event('input', { bubbles: true }));`, { 'element-6066-11e4-a52e-4f735466cecf': el });
    await app.type(el, text);
  };
  const fill = async (placeholder, text) => retype(await field(placeholder), text);
  const fieldState = (placeholder) => app.exec(`const el = document.querySelector('[role="dialog"] input[placeholder="' + arguments[0] + '"]');
      return el ? { value: el.value, disabled: el.disabled } : null;`, placeholder);
  const closeDialog = async () => {
    await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: ESCAPE }, { type: 'keyUp', value: ESCAPE }] }] });
    // The dialog animates out; on two busy cores that took over three seconds.
    await app.waitFor(async () => !(await dialogOpen()), { timeout: 30000 });
  };
  const openSettings = async () => {
    await app.click(await app.find('[data-testid="rail-settings"]'));
    await app.waitFor(async () => (await panelText()).includes('Account'));
  };
  const signedOutCard = () => waitPanelText('Sign in to Vorel');
  // Submits the sign-in form and waits until the service has answered and the form is back.
  const submitSignIn = async () => {
    const before = (await journal('POST', '/api/v1/auth/sign_in')).length;
    await app.click(await app.find('[data-testid="login-submit"]'));
    await app.waitFor(async () => (await journal('POST', '/api/v1/auth/sign_in')).length > before);
    await app.waitFor(async () => !(await dialogText()).includes('Loading...'));
  };
  const signInWithPassword = async (email, password) => {
    await app.click(await panelButton('Sign in'));
    await fill('Enter your email', email);
    await fill('Enter your password', password);
    await app.click(await app.find('[data-testid="login-submit"]'));
    // Signing in mounts the interface afresh on its first rail item.
    await app.waitFor(async () => !!storedToken(), { timeout: 10000 });
    await app.waitFor(async () => !(await dialogOpen()));
    await openSettings();
    await app.find('[data-testid="account-signed-in"]', { timeout: 10000 });
  };
  const signOut = async () => {
    await app.click(await panelButton('Sign out'));
    await signedOutCard();
  };
  const profileDir = (id) => path.join(dataDir(home), 'profiles', `dev-${id}`);

  before(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    await fake('reset');
    home = devHome();
    browserLog = installBrowser(home);
    app = await startApp({ home, env: appEnv });
    await app.setWindowRect({ width: 1200, height: 760 });
    await app.splashGone();
    await openSettings();
  });
  after(async () => {
    await app?.quit();
    // The application's log beside the screenshots, for a failure seen only in CI.
    const log = path.join(dataDir(home), 'logs', 'Vorel.log');
    if (existsSync(log)) copyFileSync(log, path.join(SCREENSHOT_DIR, 'account-app.log'));
  });

  it('signs up with an e-mail; the new, unverified account cannot sign in yet', async () => {
    await signedOutCard();
    await shot('account-sign-in-card');
    await app.click(await panelButton('Create an account'));
    await waitDialogText('Create an account');
    await fill('Enter your email', 'new.user@example.com');
    const [password, repeat] = await app.exec(`return [...document.querySelectorAll('[role="dialog"] input[type="password"]')];`);
    await app.type(Object.values(password)[0], 'hunter22');
    await app.type(Object.values(repeat)[0], 'hunter23');
    await app.click(await dialogButton('Create account'));
    // A mismatched repeat sends nothing and stays on the form.
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await journal('POST', '/api/v1/auth/sign_up'), []);
    await retype(Object.values(repeat)[0], 'hunter22');
    await app.click(await dialogButton('Create account'));
    await waitDialogText('Successfully signed up. Check your confirmation email.');
    await shot('account-signed-up');
    const [sent] = await journal('POST', '/api/v1/auth/sign_up');
    assert.deepEqual(JSON.parse(sent.body), { email: 'new.user@example.com', password: 'hunter22' });
    assert.equal(storedToken(), undefined);
    await app.click(await dialogButton('Ok'));
    await app.waitFor(async () => !(await dialogOpen()));

    await app.click(await panelButton('Sign in'));
    await app.click(await app.find('[data-testid="login-submit"]'));
    await waitDialogText('Email and password are required.');
    await fill('Enter your email', 'new.user@example.com');
    await fill('Enter your password', 'hunter22');
    await app.click(await app.find('[data-testid="login-submit"]'));
    await waitDialogText("Your account isn't verified yet. Check your email.");
    assert.equal(storedToken(), undefined);
    await closeDialog();
  });

  it('shows the texts of a wrong password, an unknown e-mail and a failing service', async () => {
    await fake('seed', { email: 'jane.doe@example.com', password: 'correct-horse' });
    await app.click(await panelButton('Sign in'));
    const cases = [
      { email: 'jane.doe@example.com', password: 'wrong-horse', text: "Your account isn't verified yet. Check your email." },
      { email: 'nobody.here@example.com', password: 'whatever1', text: 'No account found for that email and password.' },
      { email: 'jane.doe@example.com', password: 'correct-horse', fault: { route: 'POST auth/sign_in', kind: 'status', status: 500 },
        text: 'Sign-in failed. Please try again.' },
      { email: 'jane.doe@example.com', password: 'correct-horse', fault: { route: 'POST auth/sign_in', kind: 'html', status: 200 },
        text: 'Sign-in failed. Please try again.' },
    ];
    for (const c of cases) {
      if (c.fault) await fake('fault', c.fault);
      await fill('Enter your email', c.email);
      await fill('Enter your password', c.password);
      await submitSignIn();
      await waitDialogText(c.text);
    }
    await fill('Enter your password', 'wrong-horse');
    await submitSignIn();
    await waitDialogText("Your account isn't verified yet. Check your email.");
    await shot('account-sign-in-wrong-password');
    assert.equal(storedToken(), undefined);
    await closeDialog();
  });

  it('keeps the focus in the sign-in dialog through a failed attempt, so Escape closes it', async () => {
    const focus = () => app.exec(`const a = document.activeElement;
      return { inDialog: !!a.closest('[role="dialog"]'), tag: a.tagName, placeholder: a.getAttribute('placeholder') };`);
    // Each attempt is sent with Enter from the password field, as a user would; the
    // offline one loses its connection to the service.
    const cases = [
      { name: 'wrong password', text: "Your account isn't verified yet. Check your email.", then: 'nothing' },
      { name: 'wrong password', text: "Your account isn't verified yet. Check your email.", then: 'password field' },
      { name: 'offline', fault: { route: 'POST auth/sign_in', kind: 'drop' }, text: 'Sign-in failed. Please try again.', then: 'nothing' },
      { name: 'offline', fault: { route: 'POST auth/sign_in', kind: 'drop' }, text: 'Sign-in failed. Please try again.', then: 'dialog text' },
    ];
    for (const c of cases) {
      const what = `${c.name}, then ${c.then}`;
      await app.click(await panelButton('Sign in'));
      await waitDialogText('Forgot your password?');
      if (c.fault) await fake('fault', c.fault);
      await fill('Enter your email', 'jane.doe@example.com');
      await fill('Enter your password', 'wrong-horse');
      const before = (await journal('POST', '/api/v1/auth/sign_in')).length;
      await app.type(await field('Enter your password'), '\uE007');
      await app.waitFor(async () => (await journal('POST', '/api/v1/auth/sign_in')).length > before);
      await waitDialogText(c.text);
      assert.deepEqual(await focus(), { inDialog: true, tag: 'INPUT', placeholder: 'Enter your email' }, what);
      if (c.then === 'password field') await app.click(await field('Enter your password'));
      if (c.then === 'dialog text') await app.click(await app.findX(`//*[@role="dialog"]//p[normalize-space(.)="${c.text}"]`));
      assert.equal((await focus()).inDialog, true, what);
      await closeDialog();
    }
  });

  it('opens the dialog a Google redirect\'s account status asks for', async () => {
    await fake('seed', { email: 'g.ready@example.com' });
    await fake('seed', { email: 'g.unverified@example.com', verified: false });
    await fake('seed', { email: 'g.nopassword@example.com', password: null });
    const cases = [
      { email: 'g.ready@example.com', title: 'Sign in', locked: true },
      { email: 'g.unverified@example.com', title: 'Verify Your Email', locked: true },
      { email: 'g.nopassword@example.com', title: 'Set Your Password', locked: true },
      { email: 'g.notfound@example.com', title: 'Create an account', locked: false },
      { email: 'g.incomplete@example.com', title: 'Create an account', locked: false,
        fault: { route: 'GET v1/account_status', kind: 'raw', status: 422, headers: { 'Content-Type': 'application/json' },
          body: '{"message":"Email not found.","error_code":1000}' } },
    ];
    for (const c of cases) {
      if (c.fault) await fake('fault', c.fault);
      const started = await app.invoke('start_server');
      const port = started.ok;
      assert.ok(port >= 8000 && port <= 8003, `listener: ${JSON.stringify(started)}`);
      const consent = (await app.invoke('get_consent_url', { redirectUri: `http://localhost:${port}` })).ok;
      const state = new URL(consent, 'https://consent.invalid').searchParams.get('state');
      const code = `code-${c.title.length}-${port}-${Math.random()}`;
      await fake('google-code', { code, email: c.email });
      // A request without the flow's state is answered and ignored.
      await fetch(`http://127.0.0.1:${port}/?code=stray&scope=email`);
      const res = await fetch(`http://127.0.0.1:${port}/?state=${state}&code=${encodeURIComponent(code)}&scope=email%20profile&authuser=0&prompt=consent`);
      assert.equal(res.status, 200);
      assert.match(await res.text(), /Done!/);
      await app.waitFor(async () => (await dialogTitle()) === c.title, { timeout: 10000 })
        .catch(async () => assert.fail(`${c.email}: dialog "${await dialogTitle()}", expected "${c.title}"`));
      const email = await fieldState('Enter your email');
      assert.deepEqual(email, { value: c.email, disabled: c.locked }, c.email);
      await shot(`account-google-${c.email.split('@')[0].slice(2)}`);
      if (c.title === 'Verify Your Email') {
        await waitDialogText('Your email is already registered but unconfirmed.');
        await app.click(await dialogButton('Resend'));
        await waitDialogText('Check your email email and follow the instructions.');
        assert.equal(await app.exec(`return [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'Resend').disabled;`), true);
        const [resend] = await journal('POST', '/api/v1/auth/confirmation/resend');
        assert.deepEqual(JSON.parse(resend.body), { email: c.email });
      }
      await closeDialog();
    }
  });

  it('resets a forgotten password with its checks, then signs in with the new one', async () => {
    await app.click(await panelButton('Sign in'));
    const reset = await app.find('[data-testid="login-reset-password"]');
    const disabled = () => app.exec('return arguments[0].disabled;', { 'element-6066-11e4-a52e-4f735466cecf': reset });
    await fill('Enter your email', 'jane.doe@ex');
    assert.equal(await disabled(), true, '11 characters');
    await app.type(await field('Enter your email'), 'a');
    assert.equal(await disabled(), false, '12 characters');
    await fill('Enter your email', 'jane.doe@example.com');
    await app.click(reset);
    await app.waitFor(async () => (await dialogTitle()) === 'Set Your Password');
    const [asked] = await journal('POST', '/v1/resend_reset_password_instructions');
    assert.equal(new URLSearchParams(asked.body).get('email'), 'jane.doe@example.com');

    const setPassword = async (token, password, repeat) => {
      await fill('Enter your token.', token);
      await fill('Enter your password', password);
      await fill('Repeat your password', repeat);
      await app.click(await dialogButton('Set Password'));
    };
    await app.click(await dialogButton('Set Password'));
    await waitDialogText('Please input token from email.');
    await setPassword('x', '12345', 'other');
    await waitDialogText('Password minimum 6 characters.');
    await setPassword('x', 'new-pass-1', 'new-pass-2');
    await waitDialogText("Repeated password doesn't match.");
    await shot('account-set-password-check');
    await app.type(await field('Repeat your password'), 'x');
    await app.waitFor(async () => !(await dialogText()).includes("Repeated password doesn't match."));
    // A token the service refuses.
    await setPassword('not-a-token', 'new-pass-1', 'new-pass-1');
    await waitDialogText('Error');
    await closeDialog();

    // Asked again, the form keeps its values and shows the failure under the fields.
    await app.click(await panelButton('Sign in'));
    await app.click(await app.find('[data-testid="login-reset-password"]'));
    await app.waitFor(async () => (await dialogTitle()) === 'Set Your Password');
    await waitDialogText('Error updating password');
    const tokens = Object.entries((await fake('state')).resetTokens).filter(([, e]) => e === 'jane.doe@example.com');
    await setPassword(tokens.at(-1)[0], 'new-pass-1', 'new-pass-1');
    await app.waitFor(async () => (await journal('PUT', '/v1/users/password')).length === 2);
    await app.waitFor(async () => (await fieldState('Enter your token.')) !== null);
    assert.equal((await dialogTitle()), 'Set Your Password', 'a successful reset stays on the form');
    const account = (await fake('state')).accounts.find((a) => a.email === 'jane.doe@example.com');
    assert.equal(account.password, 'new-pass-1');
    await closeDialog();
  });

  it('signs in by e-mail and shows the account card', async () => {
    // The e-mail is trimmed and lowered before it is sent.
    await signInWithPassword('  Jane.Doe@Example.COM ', 'new-pass-1');
    const [sent] = (await journal('POST', '/api/v1/auth/sign_in')).slice(-1);
    assert.deepEqual(JSON.parse(sent.body), { email: 'jane.doe@example.com', password: 'new-pass-1' });
    assert.equal(await app.text(await app.find('[data-testid="account-signed-in"]')), 'Signed in · Dev');
    assert.equal(await badge(), 'JD');
    assert.match(await panelText(), /jane\.doe@example\.com/);
    assert.match(await app.text(await app.find('[data-testid="code-agent-status"]')),
      /^(Signs in separately in Dev|Not available on this device)$/);
    const token = storedToken();
    assert.ok((await fake('state')).tokens.includes(token));
    assert.equal(statSync(accountFile()).mode & 0o777, 0o600);
    const me = (await app.invoke('me', { env: 'Dev', accessToken: token })).ok;
    assert.equal(me.email, 'jane.doe@example.com');
    assert.ok(existsSync(profileDir(me.id)), 'the account has its workspace folder');
    await shot('account-card');
  });

  it('reads the billing status and starts a checkout in the browser', async () => {
    const billing = (await app.invoke('billing_status', { env: 'Dev' })).ok;
    assert.equal(billing.plan, 'free');
    assert.deepEqual(await app.invoke('start_billing_checkout', { env: 'Dev', plan: 'team' }), { ok: null });
    await app.waitFor(() => readFileSync(browserLog, 'utf8').includes('https://checkout.invalid/team?session=s1'));
    assert.deepEqual(await app.invoke('start_billing_checkout', { env: 'Dev', plan: 'gold' }), { err: "Unknown plan 'gold'." });
  });

  it('signs out and empties the account store', async () => {
    const token = storedToken();
    await app.click(await panelButton('Sign out'));
    await signedOutCard();
    await app.waitFor(async () => storedToken() === undefined);
    const [out] = await journal('DELETE', '/api/v1/auth/sign_out');
    assert.equal(out.headers.authorization, `Bearer ${token}`);
    assert.ok(!(await fake('state')).tokens.includes(token));
    assert.deepEqual(await app.invoke('billing_status', { env: 'Dev' }), { err: 'Sign in to view billing.' });
  });

  it('signs in with GitHub through the browser; Cancel and a refusal return to the buttons', async () => {
    const waiting = () => waitPanelText('Waiting for browser…');
    // The service's page holds: the sign-in waits until it is cancelled.
    await fake('oauth', { mode: 'hold' });
    await app.click(await panelButton('Continue with GitHub'));
    await waiting();
    await app.waitFor(() => readFileSync(browserLog, 'utf8').includes(`${DEV}/api/v1/auth/github?redirect_uri=`));
    await shot('account-github-waiting');
    await app.click(await panelButton('Cancel'));
    await waitPanelText('Continue with GitHub');
    assert.equal(await app.exec(`return !!document.querySelector('.side-panel-body [role="alert"]');`), false);

    // A refusal longer than 200 characters shows its first 200.
    const refusal = 'é'.repeat(150) + 'x'.repeat(100);
    await fake('oauth', { mode: 'error', error: refusal });
    await app.click(await panelButton('Continue with GitLab'));
    await waitPanelText('é'.repeat(150) + 'x'.repeat(50));
    assert.ok(!(await panelText()).includes('x'.repeat(51)));
    await shot('account-gitlab-refused');

    await fake('oauth', { mode: 'token', email: 'jane.doe@example.com' });
    await app.click(await panelButton('Continue with GitHub'));
    await app.waitFor(async () => !!storedToken(), { timeout: 15000 });
    await openSettings();
    assert.equal(await app.text(await app.find('[data-testid="account-signed-in"]')), 'Signed in · Dev');
  });

  it('deletes the account, keeping or removing its repositories on this device', async () => {
    const token = storedToken();
    const jane = (await app.invoke('me', { env: 'Dev', accessToken: token })).ok;
    await app.click(await panelButton('Delete account…'));
    await waitDialogText('jane.doe@example.com and its access to your projects will be removed from');
    await app.click(await dialogButton('Cancel'));
    await app.waitFor(async () => !(await dialogOpen()));
    assert.ok((await fake('state')).accounts.some((a) => a.email === 'jane.doe@example.com'));

    await app.click(await panelButton('Delete account…'));
    await app.click(await dialogButton('Delete account'));
    await signedOutCard();
    assert.ok(!(await fake('state')).accounts.some((a) => a.email === 'jane.doe@example.com'));
    assert.ok(existsSync(profileDir(jane.id)), 'unticked: the workspace folder stays');
    assert.equal(storedToken(), token, 'the stored token is left for the next start to refuse');

    await fake('seed', { email: 'sam_lee@example.com', password: 'sam-pass-1' });
    await signInWithPassword('sam_lee@example.com', 'sam-pass-1');
    assert.equal(await badge(), 'SL');
    const sam = (await app.invoke('me', { env: 'Dev', accessToken: storedToken() })).ok;
    assert.ok(existsSync(profileDir(sam.id)));
    await app.click(await panelButton('Delete account…'));
    await app.click(await app.find('[role="alertdialog"] button[role="checkbox"]'));
    await app.waitFor(() => app.exec(`return document.querySelector('[role="alertdialog"] button[role="checkbox"]').getAttribute('aria-checked') === 'true';`));
    await shot('account-delete-confirm');
    await app.click(await dialogButton('Delete account'));
    await signedOutCard();
    await app.waitFor(async () => !existsSync(profileDir(sam.id)));
  });

  it('writes no password, token or query string to the log', async () => {
    const log = readFileSync(path.join(dataDir(home), 'logs', 'Vorel.log'), 'utf8');
    assert.ok(log.length > 0);
    for (const secret of ['hunter22', 'correct-horse', 'new-pass-1', 'sam-pass-1', 'redirect_uri=', 'access_token=']) {
      assert.ok(!log.includes(secret), `the log holds ${secret}`);
    }
    const state = await fake('state');
    for (const token of [...state.tokens, ...Object.keys(state.resetTokens)]) {
      assert.ok(!log.includes(token), 'the log holds a token');
    }
  });

  it('starts signed out when the stored token has expired', async () => {
    await app.quit();
    await fake('seed', { email: 'old.timer@example.com' });
    const { token } = await fake('token', { email: 'old.timer@example.com', lifetimeMs: -1000 });
    home = devHome();
    browserLog = installBrowser(home);
    writeFileSync(accountFile(), JSON.stringify({ access_token: token }), { mode: 0o600 });
    // This start also shortens the GitHub and GitLab wait, for the next test.
    app = await startApp({ home, env: { ...appEnv, VOREL_OAUTH_SIGN_IN_DEADLINE_MS: '1500' } });
    await app.splashGone();
    await openSettings();
    await signedOutCard();
    assert.equal(await app.exists('[data-testid="account-signed-in"]'), false);
    await shot('account-expired-token');
  });

  it('says when the browser never came back in time', async () => {
    const before = storedToken();
    await fake('oauth', { mode: 'hold' });
    await app.click(await panelButton('Continue with GitHub'));
    await waitPanelText('Sign-in timed out. Please try again.');
    assert.ok((await panelText()).includes('Continue with GitHub'));
    assert.equal(storedToken(), before);
  });
});
