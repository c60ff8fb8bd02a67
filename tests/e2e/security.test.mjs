// What a hostile script in the page can reach, driven through window.__VOREL__.invoke
// in the real window: files outside the data folder through the store plugin, special
// and huge files, costly paths, forged log lines and the mode of private stores.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dataDir, makeHome, startApp } from './lib/driver.mjs';

// A linked repository in the local profile's registry, written before the app starts.
function linkRepo(home) {
  const repo = path.join(home.HOME, 'projects', 'repo');
  mkdirSync(repo, { recursive: true });
  writeFileSync(path.join(repo, 'README.md'), '# Repo\n');
  execFileSync('git', ['init', '-q', repo]);
  const profile = path.join(dataDir(home), 'profiles', 'local');
  mkdirSync(profile, { recursive: true });
  const at = '2024-01-01T00:00:00+00:00';
  writeFileSync(path.join(profile, 'workspace.json'), JSON.stringify({
    repos: [{ id: '5b0e4c7e-8f0a-4c36-9d4b-1f2a3b4c5d6e', name: 'repo', location: { kind: 'linked', path: repo, bookmark: null },
      remote: null, added_at: at, last_opened_at: at }],
  }, null, 2));
  return repo;
}

async function timed(fn) {
  const start = Date.now();
  const value = await fn();
  return { value, ms: Date.now() - start };
}

describe('the page as an attacker', () => {
  let app;
  let home;
  let repo;

  before(async () => {
    home = makeHome();
    repo = linkRepo(home);
    mkdirSync(dataDir(home), { recursive: true });
    // Special files where the page's stores live, and a settings store that is world-readable.
    execFileSync('mkfifo', [path.join(dataDir(home), '.account.dat')]);
    writeFileSync(path.join(dataDir(home), '.setting.dat'), '{"environment":"Production"}');
    chmodSync(path.join(dataDir(home), '.setting.dat'), 0o644);
    app = await startApp({ home });
    await app.waitFor(async () => (await app.invoke('workspace_list')).ok?.length === 1, { timeout: 15000 });
    assert.ok((await app.invoke('workspace_open', { id: '5b0e4c7e-8f0a-4c36-9d4b-1f2a3b4c5d6e' })).ok);
  });
  after(async () => { await app?.quit(); });

  it('cannot name a file outside the data folder, the registry or a secret through the store plugin', async () => {
    const bashrc = path.join(home.HOME, '.bashrc');
    for (const name of ['../../../.bashrc', bashrc, 'profiles/local/workspace.json', '.ssh/id_ed25519', 'x\u0000y', '..', '']) {
      const r = await app.invoke('plugin:store|load', { path: name });
      assert.ok(r.err, `${JSON.stringify(name)} was accepted`);
    }
    assert.match((await app.invoke('plugin:store|load', { path: '../../../.bashrc' })).err, /not a file name in the application-data folder/);
    assert.match((await app.invoke('plugin:store|load', { path: 'workspace.json' })).err, /no access to the store/);
    assert.equal(existsSync(bashrc), false);

    // The account store is readable, never writable, from the page.
    const rid = (await app.invoke('plugin:store|load', { path: '.account.dat' })).ok;
    assert.equal(typeof rid, 'number');
    assert.match((await app.invoke('plugin:store|set', { rid, key: 'access_token', value: 'forged' })).err, /read-only/);
    assert.match((await app.invoke('plugin:store|save', { rid })).err, /read-only/);
    // The registry cannot be rewritten to link "/": the linked entry stays the only one.
    const list = await app.invoke('workspace_list');
    assert.equal(list.ok.length, 1);
    assert.deepEqual(await app.invoke('get_file_content', { filePath: path.join(home.HOME, '.ssh', 'id_ed25519') }), { err: 'UnsupportedFileType' });
  });

  it('loads a FIFO or a device as an empty store without freezing the window', async () => {
    // .account.dat is a FIFO: loading it must not wait for a writer.
    const fifo = await timed(() => app.invoke('plugin:store|load', { path: '.account.dat' }));
    assert.equal(typeof fifo.value.ok, 'number');
    assert.ok(fifo.ms < 3000, `${fifo.ms} ms`);
    const rid = fifo.value.ok;
    assert.deepEqual(await app.invoke('plugin:store|get', { rid, key: 'access_token' }), { ok: [null, false] });
    assert.deepEqual(await app.invoke('is_debug'), { ok: false });
  });

  it('refuses a huge sparse file in get_file_content before reading it', async () => {
    const huge = path.join(repo, 'huge.txt');
    writeFileSync(huge, '');
    truncateSync(huge, 300 * 1024 * 1024);
    const r = await timed(() => app.invoke('get_file_content', { filePath: huge }));
    assert.deepEqual(r.value, { err: 'UnsupportedFileType' });
    assert.ok(r.ms < 3000, `${r.ms} ms`);
    assert.deepEqual(await app.invoke('get_file_content', { filePath: path.join(repo, 'README.md') }), { ok: '# Repo\n' });
  });

  it('answers a path of 16,000 components at once and keeps the other file commands going', async () => {
    const deep = repo + '/a'.repeat(16000);
    const r = await timed(() => app.invoke('get_file_content', { filePath: deep }));
    assert.deepEqual(r.value, { err: 'UnsupportedFileType' });
    const w = await app.invoke('write_file', { filePath: repo + '/b'.repeat(3000), content: 'x' });
    assert.deepEqual(w.err, { OutsideWorkspace: repo + '/b'.repeat(3000) });
    assert.ok(r.ms < 2000, `${r.ms} ms`);
  });

  it('cannot forge a log record', async () => {
    const forged = '[2030-01-01][00:00:00][vorel_lib::store::store_token][DEBUG] Access token is stored.';
    await app.invoke('plugin:log|log', { level: 2, message: `hello\n${forged}`, location: `f@x\n${forged}` });
    await app.invoke('write_file', { filePath: `${repo}/new\n${forged}`, content: 'x' });
    const log = readFileSync(path.join(dataDir(home), 'logs', 'Vorel.log'), 'utf8');
    assert.ok(!log.split('\n').some((line) => line.startsWith('[2030-01-01]')), 'a forged record was written');
    assert.match(log, /\[DEBUG\] hello\\n\[2030-01-01\]/);
  });

  it('saves the stores private whatever mode an old file had', async () => {
    // Set-up wrote the settings record into the 0644 file; the automatic save ran since.
    await app.waitFor(() => JSON.parse(readFileSync(path.join(dataDir(home), '.setting.dat'), 'utf8')).setting);
    assert.equal(statSync(path.join(dataDir(home), '.setting.dat')).mode & 0o777, 0o600);
  });
});
