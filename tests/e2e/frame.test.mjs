// The front end's frame in the real window: navigation, drawer, shortcuts, settings
// with SSH key generation and the clipboard, about pages, the splash.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { CTRL, SCREENSHOT_DIR, dataDir, startApp } from './lib/driver.mjs';

const shot = async (app, name) => {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await app.screenshot(path.join(SCREENSHOT_DIR, `${name}.png`));
};

describe('the frame', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.setWindowRect({ width: 1100, height: 720 });
  });
  after(async () => { await app?.quit(); });

  it('leaves the splash after its minimum time and shows the title bar', async () => {
    await app.splashGone();
    const version = await app.waitFor(() => app.exec(`return document.querySelector('[data-testid="app-version"]')?.textContent;`));
    assert.equal(version, 'v1.4.1 - Production');
    await shot(app, 'frame-repositories');
  });

  it('has the web process trim the memory start-up freed once the splash is gone, and only once', async () => {
    // The page's own call comes right after the render that removes the splash; a
    // call from here first would take its place, so leave a loaded machine time for it.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await app.exec('return typeof window.__vorelReleaseFreeMemory;'), 'function');
    assert.equal(await app.exec('return window.__vorelReleaseFreeMemory();'), false);
  });

  it('switches screens from the rail', async () => {
    for (const [id, title] of [['settings', 'Settings'], ['files', 'Files'], ['workspace', 'Repositories']]) {
      await app.click(await app.find(`[data-testid="rail-${id}"]`));
      await app.waitFor(() => app.exec(`return document.querySelector('.side-panel')?.getAttribute('aria-label') === arguments[0];`, title));
    }
    await app.click(await app.find('[data-testid="rail-files"]'));
    await app.findX(`//*[normalize-space(text())='No repository open']`);
    await shot(app, 'frame-files-empty');
    await app.click(await app.findX(`//button[normalize-space(.)='Choose one']`));
    await app.waitFor(() => app.exec(`return document.querySelector('.side-panel').getAttribute('aria-label') === 'Repositories';`));
  });

  it('is a drawer below 768 pixels and a side panel from 768', async () => {
    const read = () => app.exec(`const p = document.querySelector('.side-panel'); return [p.dataset.form, p.dataset.shown];`);
    // `settled` is the [form, shown] pair to wait for (shown left out: any).
    const form = async (width, settled) => {
      await app.setWindowRect({ width, height: 700 });
      await app.waitFor(() => app.exec('return window.innerWidth === arguments[0];', width));
      // The page redraws on the media query's change event, which a busy machine
      // may deliver well after the resize; the panel is hidden by a second render
      // after the one that makes it a drawer, and a read may fall between the two.
      const done = ([f, s]) => f === settled[0] && (settled.length < 2 || s === settled[1]);
      await app.waitFor(async () => done(await read()), { timeout: 5000 }).catch(() => {});
      return read();
    };
    assert.deepEqual(await form(767, ['drawer', 'false']), ['drawer', 'false']);
    await shot(app, 'frame-narrow');
    const wide = await form(768, ['row']);
    assert.equal(wide[0], 'row');
    // Becoming wide keeps the panel hidden; a page that starts at 768 shows it in the row.
    await app.cmd('POST', '/refresh', {});
    await app.waitFor(() => app.exec(`return !!window.__VOREL__ && !!document.querySelector('.side-panel');`));
    assert.deepEqual(await read(), ['row', 'true']);
    assert.equal(await app.waitFor(() => app.exec(`return Math.round(document.querySelector('.side-panel').getBoundingClientRect().width);`)), 256);
    await app.setWindowRect({ width: 1100, height: 720 });
  });

  it('answers Ctrl+O, Ctrl+K and Ctrl+W', async () => {
    await app.chord(CTRL, 'o');
    await app.find('[data-testid="repo-switcher-popover"]');
    await shot(app, 'frame-switcher');
    await app.chord(CTRL, 'o');
    await app.waitFor(async () => !(await app.exists('[data-testid="repo-switcher-popover"]')));

    const chatOpen = () => app.exec(`return !!document.querySelector('.chat-window');`);
    const before = await chatOpen();
    await app.chord(CTRL, 'k');
    await app.waitFor(async () => (await chatOpen()) !== before);
    await app.chord(CTRL, 'k');
    await app.waitFor(async () => (await chatOpen()) === before);

    // Ctrl+W closes the selected tab: open the changelog from Settings, then close it.
    await app.click(await app.find('[data-testid="rail-settings"]'));
    await app.click(await app.settingsButton('Changelog'));
    await app.find('[data-testid="editor-tab"]');
    await shot(app, 'frame-changelog');
    await app.chord(CTRL, 'w');
    await app.waitFor(async () => !(await app.exists('[data-testid="editor-tab"]')));
  });

  it('generates an SSH key in Settings and copies the public line', async () => {
    await app.click(await app.find('[data-testid="rail-settings"]'));
    await app.click(await app.elementBy(`return [...document.querySelectorAll('.side-panel button')].find((b) => b.textContent.trim() === 'Generate');`));
    const copy = await app.find('button[aria-label="Copy public SSH key"]', { timeout: 15000 });
    const publicLine = (await app.invoke('get_setting')).ok.ssh_key;
    assert.match(publicLine, /^ssh-ed25519 [A-Za-z0-9+/=]+ \S+/);
    await app.click(copy);
    await app.findX(`//*[normalize-space(text())='Copied']`);
    const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
    assert.equal(clip.trim(), publicLine.trim());
    const fp = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', path.join(dataDir(app.home), '.ssh', 'id_ed25519.pub')], { encoding: 'utf8' });
    assert.match(fp, /^256 SHA256:/);
    await shot(app, 'frame-settings');
  });

  it('filters the open-source list', async () => {
    await app.click(await app.settingsButton('Open source'));
    const filter = await app.find('input[aria-label="Filter open-source projects"]');
    const rows = () => app.exec(`return document.body.innerText.includes('react-dom');`);
    assert.equal(await rows(), true);
    await app.type(filter, 'libgit2');
    await app.waitFor(async () => !(await rows()));
    await shot(app, 'frame-open-source');
    await app.type(filter, 'zzzz-nothing');
    await app.findX(`//*[contains(text(),'Nothing matches')]`);
  });
});
