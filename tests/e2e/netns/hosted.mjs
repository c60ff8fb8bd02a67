// The hosted-repository scenario of hosted.test.mjs, run inside the network namespace
// of tests/servers/with-servers.sh: a signed-in Dev account, a repository made with
// `git`, published from the Deploy panel, pulled and pushed from the Changes panel,
// and a repository cloned from the service dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { SCREENSHOT_DIR, dataDir, makeHome, startApp } from '../lib/driver.mjs';

const DEV = 'http://127.0.0.1:3000';
const server = process.env.VOREL_TEST_SERVER_STATE;

async function control(what, body = {}) {
  const res = await fetch(`${DEV}/__fake/${what}`, { method: 'POST', body: JSON.stringify(body) });
  return res.json();
}

describe('hosted repositories in the window', { skip: !server && 'run through with-servers.sh' }, () => {
  let app;
  let home;
  let repoPath;
  let opened;
  // The driver's screenshot can show the frame before the last change: let it settle.
  const shot = async (name) => {
    await sleep(500);
    await app.screenshot(path.join(SCREENSHOT_DIR, `${name}.png`));
  };
  const gitEnv = () => ({ ...process.env, HOME: home.HOME, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't',
    GIT_AUTHOR_EMAIL: 't@e', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@e' });
  const git = (cwd, ...args) => execFileSync('git', args, { cwd, encoding: 'utf8', env: gitEnv() }).trim();
  const bare = (full) => path.join(server, 'git', `${full}.git`);
  const text = (css) => app.exec('return document.querySelector(arguments[0])?.textContent ?? null;', css);
  const rows = () => app.exec(`return document.querySelectorAll('[data-testid="history-row"]').length;`);
  let clones = 0;
  const serverCommit = (full, file, message) => {
    const work = path.join(home.HOME, `server-${++clones}`);
    git(home.HOME, 'clone', '-q', bare(full), work);
    writeFileSync(path.join(work, file), `${message}\n`);
    git(work, 'add', '-A');
    git(work, 'commit', '-q', '-m', message);
    git(work, 'push', '-q', 'origin', 'HEAD:main');
  };

  before(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    home = makeHome();
    writeFileSync(path.join(home.HOME, '.gitconfig'), '[init]\n\tdefaultBranch = main\n');
    await control('hosted-reset');
    const account = await control('seed', { email: 'kim@example.com' });
    const { token } = await control('token', { email: account.email });
    // Signed in on the Dev environment: the page reads both from its stores.
    mkdirSync(dataDir(home), { recursive: true });
    writeFileSync(path.join(dataDir(home), '.setting.dat'), JSON.stringify({ environment: 'Dev' }));
    writeFileSync(path.join(dataDir(home), '.account.dat'), JSON.stringify({ access_token: token }), { mode: 0o600 });
    // The browser: a handler that records the addresses it is asked to open.
    opened = path.join(home.HOME, 'opened.txt');
    const apps = path.join(home.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    const script = path.join(home.HOME, 'record-url.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    writeFileSync(path.join(apps, 'record-url.desktop'), ['[Desktop Entry]', 'Type=Application', 'Name=Record URL',
      `Exec=${script} %u`, 'MimeType=x-scheme-handler/http;x-scheme-handler/https;', ''].join('\n'));
    writeFileSync(path.join(home.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=record-url.desktop\nx-scheme-handler/https=record-url.desktop\n');
    app = await startApp({ home, env: { GIT_CONFIG_NOSYSTEM: '1' } });
    await app.setWindowRect({ width: 1200, height: 760 });
    await app.splashGone();
  });
  after(async () => { await app?.quit(); });

  it('publishes a repository made with git and opens its page', async () => {
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.click(await app.find('[data-testid="add-repository"]'));
    await app.click(await app.find('[data-testid="add-new"]'));
    await app.type(await app.find('input[placeholder="Name"]'), 'Site');
    await app.click(await app.findX('//button[normalize-space(.)="Create"]'));
    const entries = await app.waitFor(async () => {
      const listed = (await app.invoke('workspace_list')).ok;
      return listed?.length === 1 && listed;
    }, { timeout: 15000 });
    repoPath = entries[0].path;
    git(repoPath, 'add', '-A');
    git(repoPath, 'commit', '-q', '-m', 'First from git');

    await app.click(await app.find('[data-testid="rail-deploy"]'));
    await app.click(await app.find('[data-testid="publish-open"]'));
    const name = await app.find('[data-testid="publish-dialog"] input');
    assert.equal(await app.exec('return arguments[0].value;', { 'element-6066-11e4-a52e-4f735466cecf': name }), 'site');
    await shot('hosted-publish-dialog');
    await app.click(await app.findX('//button[normalize-space(.)="Publish"]'));
    const link = await app.find('[data-testid="publish-link"]', { timeout: 30000 });
    assert.equal(await app.text(link), 'Published — open on vorel.dev');
    await shot('hosted-published');
    await app.click(link);
    await app.waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').includes('\n'));
    const address = readFileSync(opened, 'utf8').trim();
    assert.equal(address, `${DEV}/kim/site`);
    assert.match(await (await fetch(address)).text(), /kim\/site/);
    assert.equal(git(home.HOME, '--git-dir', bare('kim/site'), 'log', '--format=%s', 'main'), 'First from git');
    const listed = (await app.invoke('workspace_list')).ok;
    assert.equal(listed[0].repo.remote.full_name, 'kim/site');
  });

  it('pulls a commit made on the server and the history grows', async () => {
    serverCommit('kim/site', 'server.txt', 'Made on the server');
    await app.click(await app.find('[data-testid="rail-changes"]'));
    await app.waitFor(async () => (await rows()) === 1, { timeout: 10000 });
    await app.click(await app.find('[data-testid="git-pull"]'));
    await app.waitFor(async () => (await text('[data-testid="sync-notice"]')) === 'Pulled latest changes.', { timeout: 30000 });
    await app.waitFor(async () => (await rows()) === 2, { timeout: 10000 });
    assert.equal(readFileSync(path.join(repoPath, 'server.txt'), 'utf8'), 'Made on the server\n');
    await shot('hosted-pulled');
  });

  it('pushes a commit made in the window', async () => {
    writeFileSync(path.join(repoPath, 'local.txt'), 'from the window\n');
    const submit = await app.find('[data-testid="commit-submit"]');
    await app.waitFor(async () => (await app.text(submit)) === 'Commit 1 change', { timeout: 10000 });
    await app.type(await app.find('[data-testid="commit-message"]'), 'Made in the window');
    await app.click(submit);
    await app.waitFor(async () => (await rows()) === 3, { timeout: 10000 });
    await app.click(await app.find('[data-testid="git-push"]'));
    await app.waitFor(async () => (await text('[data-testid="sync-notice"]')) === 'Pushed to vorel.dev.', { timeout: 30000 });
    assert.equal(git(home.HOME, '--git-dir', bare('kim/site'), 'log', '-1', '--format=%s', 'main'), 'Made in the window');
    await shot('hosted-pushed');
  });

  it('a pull that cannot fast-forward says why under "Sync failed"', async () => {
    serverCommit('kim/site', 'theirs.txt', 'Made on the server again');
    writeFileSync(path.join(repoPath, 'mine.txt'), 'mine\n');
    git(repoPath, 'add', '-A');
    git(repoPath, 'commit', '-q', '-m', 'Made here with git');
    const before = git(repoPath, 'rev-parse', 'HEAD');
    await app.click(await app.find('[data-testid="git-pull"]'));
    const alert = () => text('[data-testid="changes-panel"] [role="alert"]');
    await app.waitFor(async () => (await alert()) !== null, { timeout: 30000 });
    assert.equal(await alert(), 'Sync failedLocal and remote have diverged \u2014 a manual merge is needed.');
    assert.equal(git(repoPath, 'rev-parse', 'HEAD'), before);
    assert.equal(git(repoPath, 'status', '--porcelain'), '');
    await shot('hosted-pull-diverged');
  });

  it('clones from the service dialog, then offers the local copy', async () => {
    await control('hosted-repo', { email: 'kim@example.com', name: 'lib', is_private: true, description: 'Shared code' });
    serverCommit('kim/lib', 'lib.txt', 'Library');
    // Opening a repository shows its files: each step goes back to the repository list.
    const showList = async () => {
      if (!(await app.exists('[data-testid="add-repository"]'))) await app.click(await app.find('[data-testid="rail-workspace"]'));
    };
    const openClone = async () => {
      await showList();
      await app.click(await app.find('[data-testid="add-repository"]'));
      await app.click(await app.find('[data-testid="add-clone"]'));
      await app.find('[data-testid="clone-repo-lib"]', { timeout: 15000 });
    };
    await openClone();
    assert.match(await text('[data-testid="clone-repo-site"]'), /On this device/);
    assert.doesNotMatch(await text('[data-testid="clone-repo-lib"]'), /On this device/);
    await shot('hosted-clone-dialog');
    await app.click(await app.find('[data-testid="clone-repo-lib"]'));
    await app.waitFor(async () => !(await app.exists('[data-testid="repository-dialog"]')), { timeout: 30000 });
    const listed = (await app.invoke('workspace_list')).ok;
    const lib = listed.find((e) => e.repo.remote?.full_name === 'kim/lib');
    assert.ok(lib);
    assert.equal(readFileSync(path.join(lib.path, 'lib.txt'), 'utf8'), 'Library\n');

    const switcher = () => text('[data-testid="repo-switcher-name"]');
    await app.waitFor(async () => (await switcher()) === 'lib', { timeout: 10000 });

    // Back on the site, the dialog shows the clone as here and opens it instead of cloning again.
    await showList();
    await app.click(await app.find('[data-testid="repo-row"][data-repo-name="Site"]'));
    await app.waitFor(async () => (await switcher()) === 'Site', { timeout: 10000 });
    await openClone();
    assert.match(await text('[data-testid="clone-repo-lib"]'), /On this device/);
    await shot('hosted-on-this-device');
    await app.click(await app.find('[data-testid="clone-repo-lib"]'));
    await app.waitFor(async () => !(await app.exists('[data-testid="repository-dialog"]')), { timeout: 15000 });
    assert.equal((await app.invoke('workspace_list')).ok.length, 2);
    await app.waitFor(async () => (await switcher()) === 'lib', { timeout: 10000 });
  });
});
