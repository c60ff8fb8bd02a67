// Local Git in the real window: a project from a template, tree colours of real
// statuses, committing from the Changes panel, branches, and clones by address from
// `git daemon` on a loopback port (the clone dialog's failures keep passwords out).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { SCREENSHOT_DIR, dataDir, freePort, makeHome, startApp } from './lib/driver.mjs';
import { startGitDaemon } from './lib/gitDaemon.mjs';

describe('local Git', () => {
  let app;
  let home;
  let repoPath;
  let daemon;
  let served;
  const shot = (name) => app.screenshot(path.join(SCREENSHOT_DIR, `${name}.png`));
  const git = (cwd, ...args) =>
    execFileSync('git', args, {
      cwd,
      encoding: 'utf8',
      env: { ...process.env, HOME: home.HOME, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@e',
        GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@e' },
    }).trim();
  const attr = (css, name) => app.exec(`return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null;`, css, name);

  before(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    home = makeHome();
    writeFileSync(path.join(home.HOME, '.gitconfig'), '[init]\n\tdefaultBranch = main\n');
    served = path.join(home.HOME, 'served');
    mkdirSync(served, { recursive: true });
    daemon = await startGitDaemon(served);
    app = await startApp({ home, env: { GIT_CONFIG_NOSYSTEM: '1' } });
    await app.setWindowRect({ width: 1200, height: 760 });
    await app.splashGone();
  });
  after(async () => {
    await app?.quit();
    daemon?.stop();
  });
  // A bare copy of `source` that the daemon serves as <name>.git; answers its address.
  const serve = (source, name) => {
    git(served, 'clone', '-q', '--bare', source, `${name}.git`);
    return daemon.url(`${name}.git`);
  };

  it('creates a project from a template and colours its untracked file', async () => {
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.click(await app.find('[data-testid="add-repository"]'));
    await app.click(await app.find('[data-testid="add-new"]'));
    await app.type(await app.find('input[placeholder="Name"]'), 'Demo App');
    await app.click(await app.findX('//button[normalize-space(.)="Create"]'));
    const entries = await app.waitFor(async () => (await app.invoke('workspace_list')).ok?.length === 1 &&
      (await app.invoke('workspace_list')).ok, { timeout: 15000 });
    repoPath = entries[0].path;
    assert.equal(entries[0].repo.name, 'Demo App');
    await app.find('[data-testid="file-package.json"]', { timeout: 15000 });
    await app.waitFor(async () => (await attr('[data-testid="file-package.json"]', 'title')) === 'Untracked', { timeout: 10000 });
    await shot('git-new-project');
  });

  it('commits from the Changes panel and the count drops', async () => {
    await app.click(await app.find('[data-testid="rail-changes"]'));
    const submit = await app.find('[data-testid="commit-submit"]');
    await app.waitFor(async () => (await app.text(submit)) === 'Commit 1 change', { timeout: 10000 });
    await app.type(await app.find('[data-testid="commit-message"]'), 'First commit');
    await app.click(submit);
    await app.waitFor(async () => (await app.text(await app.find('[data-testid="commit-submit"]'))) === 'Commit', { timeout: 10000 });
    assert.equal(await attr('[data-testid="commit-message"]', 'placeholder'), 'No changes to commit');
    await app.waitFor(async () => (await app.exec(`return document.querySelectorAll('[data-testid="history-row"]').length;`)) === 1);
    assert.equal(git(repoPath, 'log', '--format=%s'), 'First commit');
    assert.match(await app.text(await app.find('[data-testid="sync-notice"]')), /^Committed [0-9a-f]{7,}\.$/);
    await shot('git-committed');
  });

  it('creates and switches a branch from the branch menu', async () => {
    await app.click(await app.find('[data-testid="branch-trigger"]'));
    const filter = await app.find('input[aria-label="Filter branches"]');
    await app.find('[data-testid="branch-main"]');
    await app.type(filter, 'topic');
    await app.type(filter, '\uE007');
    await new Promise((r) => setTimeout(r, 1500));
    await app.waitFor(async () => git(repoPath, 'rev-parse', '--abbrev-ref', 'HEAD') === 'topic', { timeout: 10000 });
    await app.waitFor(async () =>
      (await app.exec(`return document.querySelector('[data-testid="branch-trigger"]')?.textContent ?? '';`)).includes('topic'));
    // The commit's notice belonged to the branch left behind.
    await app.waitFor(async () => !(await app.exists('[data-testid="sync-notice"]')), { timeout: 5000 });
    await shot('git-branch');
  });

  it('clones a repository by its address', async () => {
    const source = path.join(home.HOME, 'source', 'tool');
    mkdirSync(source, { recursive: true });
    git(source, 'init', '-q', '-b', 'main');
    writeFileSync(path.join(source, 'x.txt'), 'x\n');
    git(source, 'add', '.');
    git(source, 'commit', '-qm', 'x');
    const answer = await app.invoke('workspace_clone_url', { repoUrl: ` ${serve(source, 'tool')} ` });
    assert.equal(answer.ok?.repo.name, 'tool', JSON.stringify(answer));
    assert.equal(git(answer.ok.path, 'log', '--format=%s'), 'x');
    // The page is not trusted with the local disk.
    const local = await app.invoke('workspace_clone_url', { repoUrl: source });
    assert.match(local.err?.GitError ?? '', /^GitError: Failed to prepare fetch: only https:\/\/, http:\/\/, ssh:\/\/, git:\/\/ and user@host:path addresses can be cloned$/, JSON.stringify(local));
  });

  it('shows and logs no password when a clone from the dialog fails', async () => {
    const port = await freePort();  // nothing listens there
    const address = `https://bob:s3cretpw@127.0.0.1:${port}/o/r.git`;
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.click(await app.find('[data-testid="add-repository"]'));
    await app.click(await app.find('[data-testid="add-clone"]'));
    await app.click(await app.findX('//*[@data-testid="repository-dialog"]//button[normalize-space(.)="Clone from a URL"]'));
    await app.type(await app.find('[data-testid="repository-dialog"] input'), address);
    await app.click(await app.findX('//*[@data-testid="repository-dialog"]//button[normalize-space(.)="Clone"]'));
    const shown = await app.waitFor(async () =>
      app.exec(`return document.querySelector('[data-testid="form-error"]')?.textContent ?? '';`), { timeout: 30000 });
    await shot('git-clone-password');
    assert.match(shown, /^Couldn't clone: /);
    assert.ok(!shown.includes('s3cretpw'), shown);
    const logFile = path.join(dataDir(home), 'logs', 'Vorel.log');
    const log = await app.waitFor(async () => {
      const text = readFileSync(logFile, 'utf8');
      return text.includes('Clone of ') && text;
    });
    assert.ok(log.includes(`Clone of https://***@127.0.0.1:${port}/o/r.git failed`), log.slice(-2000));
    assert.ok(!log.includes('s3cretpw'), log.slice(-2000));
    assert.equal((await app.invoke('workspace_list')).ok.some((e) => e.repo.name === 'r'), false);
    await app.click(await app.findX('//*[@data-testid="repository-dialog"]//button[normalize-space(.)="Back"]'));
    await app.click(await app.findX('//*[@data-testid="repository-dialog"]//button[normalize-space(.)="Close"]'));
  });

  it('colours modified, untracked, ignored and conflicted files in the tree', async () => {
    const source = path.join(home.HOME, 'source', 'colours');
    mkdirSync(source, { recursive: true });
    git(source, 'init', '-q', '-b', 'main');
    writeFileSync(path.join(source, '.gitignore'), 'debug.log\n');
    writeFileSync(path.join(source, 'edit.txt'), 'a\n');
    writeFileSync(path.join(source, 'clash.txt'), 'base\n');
    git(source, 'add', '.');
    git(source, 'commit', '-qm', 'base');
    const cloned = await app.invoke('workspace_clone_url', { repoUrl: serve(source, 'colours') });
    const dir = cloned.ok.path;
    git(dir, 'checkout', '-q', '-b', 'other');
    writeFileSync(path.join(dir, 'clash.txt'), 'other\n');
    git(dir, 'commit', '-qam', 'other');
    git(dir, 'checkout', '-q', 'main');
    writeFileSync(path.join(dir, 'clash.txt'), 'main\n');
    git(dir, 'commit', '-qam', 'main');
    try { git(dir, 'merge', 'other'); } catch { /* the conflict is the point */ }
    writeFileSync(path.join(dir, 'edit.txt'), 'b\n');
    writeFileSync(path.join(dir, 'new.txt'), 'n\n');
    writeFileSync(path.join(dir, 'debug.log'), 'l\n');

    await app.invoke('workspace_open', { id: cloned.ok.repo.id });
    await app.exec('location.reload();');
    await app.splashGone();
    await app.click(await app.find('[data-testid="rail-files"]'));
    const expected = { 'edit.txt': 'Modified', 'new.txt': 'Untracked', 'debug.log': 'Ignored by git', 'clash.txt': 'Conflict' };
    for (const [file, title] of Object.entries(expected)) {
      await app.waitFor(async () => (await attr(`[data-testid="file-${file}"]`, 'title')) === title, { timeout: 10000 });
    }
    await shot('git-tree-colours');
  });
});
