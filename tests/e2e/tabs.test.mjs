// The editor's tab strip in the real window: however many tabs are open, the selected
// one is in view, whether it was opened from the tree with the mouse or the keyboard,
// selected again from the tree, or came next after Ctrl+W closed the one before.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CTRL, dataDir, makeHome, startApp } from './lib/driver.mjs';

const NAMES = Array.from({ length: 12 }, (_, i) => `module-${String(i + 1).padStart(2, '0')}-request-handlers.ts`);

describe('the editor tab strip', () => {
  let app;

  before(async () => {
    const home = makeHome();
    const folder = path.join(home.HOME, 'tabs');
    mkdirSync(folder, { recursive: true });
    for (const name of NAMES) writeFileSync(path.join(folder, name), `export const name = '${name}';\n`);
    const at = '2024-01-01T00:00:00+00:00';
    const profile = path.join(dataDir(home), 'profiles', 'local');
    mkdirSync(profile, { recursive: true });
    writeFileSync(path.join(profile, 'workspace.json'), JSON.stringify({ repos: [{
      id: '5d6e7f80-9a1b-4c2d-8e3f-4a5b6c7d8e9f', name: 'tabs', location: { kind: 'linked', path: folder, bookmark: null },
      remote: null, added_at: at, last_opened_at: at }] }, null, 2));
    app = await startApp({ home });
    await app.setWindowRect({ width: 1280, height: 800 });
    await app.splashGone();
  });
  after(async () => { await app?.quit(); });

  // The selected tab's box beside the strip's and the window's width.
  const selectedTab = () => app.exec(`const strip = document.querySelector('[role="tablist"]');
    const tab = strip && strip.querySelector('[role="tab"][aria-selected="true"]');
    if (!tab) return null;
    const s = strip.getBoundingClientRect();
    const t = tab.getBoundingClientRect();
    return { label: tab.dataset.label, left: t.left, right: t.right, stripLeft: s.left, stripRight: s.right, width: window.innerWidth,
      scrollLeft: strip.scrollLeft };`);
  const inView = (tab) => tab.left >= tab.stripLeft - 0.5 && tab.right <= tab.stripRight + 0.5 && tab.right <= tab.width;
  const waitSelected = (name) => app.waitFor(async () => {
    const tab = await selectedTab();
    return tab?.label === name && inView(tab) && tab;
  }, { timeout: 10000 }).catch(async (e) => { throw new Error(`${name} not selected in view: ${JSON.stringify(await selectedTab())} (${e.message})`); });

  it('keeps the selected tab in view as files open, are selected again, and tabs close', async () => {
    await app.find(`[data-testid="file-${NAMES[0]}"]`, { timeout: 30000 });
    for (const name of NAMES) {
      await app.click(await app.find(`[data-testid="file-${name}"]`));
      await waitSelected(name);
    }
    const last = await selectedTab();
    assert.ok(last.scrollLeft > 0, `twelve tabs overflow the strip: ${JSON.stringify(last)}`);

    // Selected again from the tree, the first tab scrolls back into view.
    await app.click(await app.find(`[data-testid="file-${NAMES[0]}"]`));
    assert.equal((await waitSelected(NAMES[0])).scrollLeft, 0);

    // Opened from the tree with the keyboard: the last file, far to the right again.
    await app.click(await app.find(`[data-testid="file-${NAMES[10]}"]`));
    await waitSelected(NAMES[10]);
    await app.click(await app.find(`[data-testid="file-${NAMES[0]}"]`));
    await waitSelected(NAMES[0]);
    await app.exec(`document.querySelector('[data-testid="file-${NAMES[11]}"]').focus();`);
    await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }] }] });
    await waitSelected(NAMES[11]);

    // Ctrl+W on the first tab selects the one after it, in view.
    await app.click(await app.find(`[data-testid="file-${NAMES[0]}"]`));
    await waitSelected(NAMES[0]);
    await app.chord(CTRL, 'w');
    await waitSelected(NAMES[1]);
  });
});
