// The file tree in the real window with a folder of 100,000 entries: only the
// rows in view are in the page, and scrolling to the end shows the last ones,
// which open as tabs like any other.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { dataDir, makeHome, startApp } from './lib/driver.mjs';

const COUNT = 100000;

describe('a folder of 100,000 entries in the file tree', () => {
  let app;

  before(async () => {
    const home = makeHome();
    const folder = path.join(home.HOME, 'big');
    mkdirSync(path.join(folder, 'sub'), { recursive: true });
    writeFileSync(path.join(folder, 'sub', 'inner.txt'), 'inner\n');
    for (let i = 0; i < COUNT; i++) writeFileSync(path.join(folder, `f${String(i).padStart(6, '0')}.txt`), '');
    const at = '2024-01-01T00:00:00+00:00';
    const profile = path.join(dataDir(home), 'profiles', 'local');
    mkdirSync(profile, { recursive: true });
    writeFileSync(path.join(profile, 'workspace.json'), JSON.stringify({ repos: [{
      id: '0b9c8d7e-6f5a-4b3c-9d2e-1f0a9b8c7d6e', name: 'big', location: { kind: 'linked', path: folder, bookmark: null },
      remote: null, added_at: at, last_opened_at: at }] }, null, 2));
    app = await startApp({ home });
    await app.setWindowRect({ width: 1100, height: 720 });
  });
  after(async () => { await app?.quit(); });

  it('draws only the rows in view and reaches the last entry by scrolling', async () => {
    await app.find('[data-testid="file-f000000.txt"]', { timeout: 30000 });
    const rows = () => app.exec(`return document.querySelectorAll('[data-testid="files-tree"] [data-testid^="file-"], [data-testid="files-tree"] [data-testid^="folder-"]').length;`);
    const shown = await rows();
    assert.ok(shown > 10 && shown < 200, `${shown} rows in the page`);
    assert.equal(await app.exec(`return document.querySelector('[data-testid="files-tree"] button').dataset.testid;`), 'folder-sub');

    await app.exec(`const t = document.querySelector('[data-testid="files-tree"]'); t.scrollTop = t.scrollHeight;`);
    const last = `f${String(COUNT - 1).padStart(6, '0')}.txt`;
    await app.click(await app.find(`[data-testid="file-${last}"]`));
    assert.ok((await rows()) < 200);
    await app.waitFor(() => app.exec(`return [...document.querySelectorAll('[data-testid="editor-tab"]')].some((t) => t.textContent.includes(arguments[0]));`, last));

    // Back at the top, a folder still opens in place.
    await app.exec(`document.querySelector('[data-testid="files-tree"]').scrollTop = 0;`);
    await app.click(await app.find('[data-testid="folder-sub"]'));
    await app.find('[data-testid="file-sub/inner.txt"]');
  });
});
