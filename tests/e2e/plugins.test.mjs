// Plugins that reach the desktop: the opener through GIO's default handler, and the
// native message dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeHome, startApp } from './lib/driver.mjs';

describe('desktop plugins', () => {
  let app;
  let record;
  before(async () => {
    const home = makeHome();
    // A handler for https links that records what it was asked to open.
    record = path.join(home.HOME, 'opened.txt');
    const apps = path.join(home.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    const script = path.join(home.HOME, 'record-url.sh');
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
    writeFileSync(path.join(apps, 'record-url.desktop'), [
      '[Desktop Entry]', 'Type=Application', 'Name=Record URL',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/https;x-scheme-handler/mailto;', '',
    ].join('\n'));
    writeFileSync(path.join(home.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=record-url.desktop\nx-scheme-handler/mailto=record-url.desktop\n');
    app = await startApp({ home });
  });
  after(async () => { await app?.quit(); });

  it('opens allowed addresses in the default handler and refuses others', async () => {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/a?b=1' }), { ok: null });
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'mailto:dev@example.com' }), { ok: null });
    const refused = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.match(refused.err, /Not allowed/);
    await app.waitFor(() => existsSync(record) && readFileSync(record, 'utf8').split('\n').length >= 3);
    assert.deepEqual(readFileSync(record, 'utf8').trim().split('\n').sort(), ['https://example.com/a?b=1', 'mailto:dev@example.com']);
  });

  it('takes links by the opener and shell link rules', async () => {
    const before = readFileSync(record, 'utf8');
    const click = (href, attrs, init) => app.exec(`const a = document.createElement('a');
      a.href = arguments[0];
      for (const [k, v] of Object.entries(arguments[1])) a.setAttribute(k, v);
      a.textContent = 'link';
      document.body.appendChild(a);
      const e = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, button: 0 }, arguments[2]));
      a.dispatchEvent(e);
      a.remove();
      return e.defaultPrevented;`, href, attrs, init);
    // target=_blank: the shell's script takes it first and asks for its refused open;
    // the opener's script then leaves the handled click alone, so nothing opens.
    assert.equal(await click('https://example.com/blank', { target: '_blank' }, {}), true);
    // A ctrl-click on a link without a target is the opener's.
    assert.equal(await click('https://example.com/ctrl', {}, { ctrlKey: true }), true);
    // Alt held, another scheme, or an address inside the page: left to the page.
    assert.equal(await click('https://example.com/alt', {}, { ctrlKey: true, altKey: true }), false);
    assert.equal(await click('ftp://example.com/file', { target: '_blank' }, { ctrlKey: true }), false);
    assert.equal(await click('other/page', {}, { ctrlKey: true }), false);
    await app.waitFor(() => readFileSync(record, 'utf8').length > before.length);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(readFileSync(record, 'utf8').slice(before.length).trim().split('\n'), ['https://example.com/ctrl']);
    assert.match(await app.url(), /^vorel:\/\/localhost\//);
  });

  it('shows a message dialog and answers when it is closed', async () => {
    await app.exec(`window.__answer = undefined;
      window.__VOREL__.invoke('plugin:dialog|message', { message: 'Saved.', title: 'Vorel dialog test' }).then((v) => { window.__answer = v; });`);
    const id = await app.waitFor(() => {
      try { return execFileSync('xdotool', ['search', '--name', 'Vorel dialog test'], { encoding: 'utf8' }).trim().split('\n')[0]; } catch { return ''; }
    });
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    execFileSync('xdotool', ['key', 'Return']);
    assert.equal(await app.waitFor(() => app.exec('return window.__answer;')), true);
  });

  it('logs the page through the same facade', async () => {
    assert.deepEqual(await app.invoke('plugin:log|log', { level: 2, message: 'from the page', location: 'e2e.test' }), { ok: null });
    const log = readFileSync(path.join(app.home.XDG_DATA_HOME, 'com.brelmont.vorel', 'logs', 'Vorel.log'), 'utf8');
    assert.match(log, /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview:e2e\.test\]\[DEBUG\] from the page$/m);
  });
});
