// Workspaces and the editor in the real window: link a repository through the real
// folder dialog, browse, edit with autosave, images, rename, remove, confinement.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { CTRL, SCREENSHOT_DIR, makeHome, startApp } from './lib/driver.mjs';

// A 2x2 red PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

function makeRepo(home) {
  const repo = path.join(home.HOME, 'projects', 'demo-repo');
  mkdirSync(path.join(repo, 'src'), { recursive: true });
  writeFileSync(path.join(repo, 'src', 'main.rs'), 'fn main() {\n    println!("hi");\n}\n');
  writeFileSync(path.join(repo, 'README.md'), '# Demo\n');
  writeFileSync(path.join(repo, 'logo.png'), PNG);
  const git = (...args) => execFileSync('git', args, {
    cwd: repo,
    env: { ...process.env, HOME: home.HOME, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@e',
      GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@e' },
  });
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('commit', '-qm', 'first');
  // Over the editor's 10 MiB bound for text, and a file that is not text at all.
  writeFileSync(path.join(repo, 'big.txt'), 'a'.repeat(11 << 20));
  writeFileSync(path.join(repo, 'blob.bin'), Buffer.from([0xff, 0xfe, 0x00, 0x80]));
  return repo;
}

function visibleWindow(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' }).trim().split('\n')[0];
  } catch { return ''; }
}

function dialogWindow(title) {
  try {
    return execFileSync('xdotool', ['search', '--name', title], { encoding: 'utf8' }).trim().split('\n')[0];
  } catch { return ''; }
}

describe('workspace and editor', () => {
  let app;
  let repo;
  const shot = (name) => app.screenshot(path.join(SCREENSHOT_DIR, `${name}.png`));

  before(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const home = makeHome();
    repo = makeRepo(home);
    app = await startApp({ home });
    await app.setWindowRect({ width: 1200, height: 760 });
    await app.splashGone();
  });
  after(async () => { await app?.quit(); });

  it('links a repository folder through the folder dialog and opens it', async () => {
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.click(await app.find('[data-testid="add-repository"]'));
    await app.click(await app.find('[data-testid="add-open-folder"]'));
    // The chooser is shown once its window is mapped and holds the keyboard.
    const dialog = await app.waitFor(() => visibleWindow('Link a repository folder'), { timeout: 15000 });
    await app.waitFor(() => {
      execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
      return execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim() === dialog;
    }, { timeout: 15000, interval: 200 });
    // Typing a path opens the chooser's location field; Return selects that folder.
    execFileSync('xdotool', ['type', '--delay', '5', repo]);
    execFileSync('xdotool', ['key', 'Return']);
    // The location completes to "demo-repo/", so the first Return may step into the
    // folder; the next one selects it.
    const chosen = async () => !dialogWindow('Link a repository folder') || (await app.invoke('workspace_list')).ok?.length > 0;
    if (!(await app.waitFor(chosen, { timeout: 2000 }).catch(() => false))) execFileSync('xdotool', ['key', 'Return']);
    // A linked repository opens at once and the rail moves on to its files.
    assert.equal((await app.waitFor(async () => (await app.invoke('workspace_list')).ok?.[0], { timeout: 15000 })).repo.name, 'demo-repo');
    await app.find('[data-testid="file-README.md"]', { timeout: 15000 });
    await shot('workspace-files');
  });

  it('expands folders, opens a file, autosaves typing and saves on Ctrl+S', async () => {
    await app.click(await app.find('[data-testid="folder-src"]'));
    await app.click(await app.find('[data-testid="file-src/main.rs"]'));
    const editor = await app.find('[data-testid="editor"]');
    await app.waitFor(async () => (await app.text(editor)).includes('println'));
    await app.click(editor);
    await app.chord(CTRL, '\uE011'); // Ctrl+Home
    await app.cmd('POST', `/element/${editor}/value`, { text: '// edited\uE007' });
    const file = path.join(repo, 'src', 'main.rs');
    await app.waitFor(() => readFileSync(file, 'utf8').includes('// edited\n'), { timeout: 5000 }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(readFileSync(file, 'utf8'))}`);
    });
    await app.waitFor(() => app.exec(`return document.querySelector('[data-testid="save-state"]')?.dataset.state === 'saved';`));
    await app.cmd('POST', `/element/${editor}/value`, { text: 'x' });
    await app.chord(CTRL, 's');
    await app.waitFor(() => readFileSync(file, 'utf8').startsWith('// edited\nx'), { timeout: 3000 });
    assert.match(readFileSync(file, 'utf8'), /println!\("hi"\);/);
    await shot('workspace-editor');
  });

  it('closes a tab and shows an image', async () => {
    const tabs = () => app.exec(`return document.querySelectorAll('[data-testid="editor-tab"]').length;`);
    const before = await tabs();
    await app.chord(CTRL, 'w');
    await app.waitFor(async () => (await tabs()) === before - 1);
    await app.click(await app.find('[data-testid="file-logo.png"]'));
    await app.waitFor(() => app.exec(`const img = document.querySelector('[data-testid="editor-view"] img, img[src^="data:image/png"]'); return !!img && img.naturalWidth === 2;`));
    await shot('workspace-image');
  });

  it('says a text file is too large to show, with its size, and a binary one is unreadable', async () => {
    const shown = () => app.exec(`return [...document.querySelectorAll('[data-testid="editor-error"]')]
      .filter((e) => e.offsetParent !== null).map((e) => e.innerText.trim()).join('|');`);
    await app.click(await app.find('[data-testid="file-big.txt"]'));
    await app.waitFor(async () => (await shown()).includes('too large'), { timeout: 10000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${await shown()}`); });
    assert.equal(await shown(), "Can't show this file\nThis file is too large to show (11 MB).");
    await shot('workspace-too-large');
    // The wire answer stays the one refusal.
    assert.deepEqual(await app.invoke('get_file_content', { filePath: path.join(repo, 'big.txt') }), { err: 'UnsupportedFileType' });
    await app.click(await app.find('[data-testid="file-blob.bin"]'));
    await app.waitFor(async () => (await shown()) === "Can't show this file\nBinary or unreadable file.", { timeout: 10000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${await shown()}`); });
  });

  it('refuses files outside the repository', async () => {
    assert.deepEqual(await app.invoke('get_file_content', { filePath: '/etc/passwd' }), { err: 'UnsupportedFileType' });
    assert.deepEqual(await app.invoke('get_file_content', { filePath: path.join(repo, '..', '..', 'opened.txt') }), { err: 'UnsupportedFileType' });
    const write = await app.invoke('write_file', { filePath: path.join(path.dirname(repo), 'outside.txt'), content: 'x' });
    assert.ok(write.err?.OutsideWorkspace, JSON.stringify(write));
    assert.equal(existsSync(path.join(path.dirname(repo), 'outside.txt')), false);
    const summary = await app.invoke('workspace_list');
    assert.equal(summary.ok.length, 1);
  });

  it('renames and removes entries without touching linked files', async () => {
    const { ok: [{ repo: entry }] } = await app.invoke('workspace_list');
    const renamed = await app.invoke('workspace_rename', { id: entry.id, name: 'Renamed Demo' });
    assert.equal(renamed.ok?.repo?.name, 'Renamed Demo', JSON.stringify(renamed));
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.exec(`window.dispatchEvent(new Event('focus'));`);
    await app.find('[data-testid="repo-row"][data-repo-name="Renamed Demo"]', { timeout: 8000 });
    await shot('workspace-list');
    const summary = await app.invoke('workspace_repo_summary', { id: entry.id });
    assert.equal(summary.ok?.branch, 'main', JSON.stringify(summary));
    assert.deepEqual(await app.invoke('workspace_remove', { id: entry.id, deleteFiles: false }), { ok: null });
    assert.deepEqual((await app.invoke('workspace_list')).ok, []);
    assert.ok(existsSync(path.join(repo, 'src', 'main.rs')), 'linked files stay on disk');
  });
});
