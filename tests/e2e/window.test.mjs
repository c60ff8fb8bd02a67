// The window, the embedded page, its policy and the command channel, in the real app.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { SCREENSHOT_DIR, makeHome, startApp } from './lib/driver.mjs';

describe('the main window', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.quit(); });

  it('has the configured title and size', async () => {
    assert.deepEqual(await app.invoke('plugin:window|title'), { ok: 'Vorel Code & Deploy' });
    const ids = execFileSync('xdotool', ['search', '--name', '^Vorel Code & Deploy$'], { encoding: 'utf8' }).trim().split('\n');
    assert.ok(ids.length >= 1);
    const geometry = execFileSync('xdotool', ['getwindowgeometry', ids[0]], { encoding: 'utf8' });
    assert.match(geometry, /Geometry: 800x600/);
  });

  it('cannot be made smaller than 640 by 480', async () => {
    const ids = execFileSync('xdotool', ['search', '--name', '^Vorel Code & Deploy$'], { encoding: 'utf8' }).trim().split('\n');
    execFileSync('xdotool', ['windowsize', '--sync', ids[0], '300', '200']);
    await sleep(300);
    const size = await app.invoke('plugin:window|outer_size');
    assert.ok(size.ok.width >= 640 && size.ok.height >= 480, JSON.stringify(size));
    execFileSync('xdotool', ['windowsize', ids[0], '800', '600']);
  });

  it('shows the page from the embedded assets', async () => {
    assert.match(await app.url(), /^vorel:\/\/localhost\//);
    const scripts = await app.exec('return [...document.scripts].map((s) => new URL(s.src).pathname);');
    assert.ok(scripts.length >= 1);
    for (const s of scripts) assert.match(s, /^\/assets\/.+\.js$/);
    const fetched = await app.execAsync(`const done = arguments[0];
      fetch('/no/such/page').then(async (r) => done({ status: r.status, html: (await r.text()).includes('<div id="root"') }));`);
    assert.deepEqual(fetched, { status: 200, html: true }, 'unknown paths fall back to the page');
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    await app.screenshot(path.join(SCREENSHOT_DIR, 'window.png'));
  });

  it('refuses an inline script under its content-security policy', async () => {
    const result = await app.execAsync(`const done = arguments[0];
      let violated = false;
      document.addEventListener('securitypolicyviolation', () => { violated = true; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 200);`);
    assert.deepEqual(result, { ran: false, violated: true });
  });

  it('grants and refuses plugin commands by the grant table', async () => {
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '1.4.1' });
    assert.deepEqual(await app.invoke('plugin:os|platform'), { ok: 'linux' });
    for (const refused of ['plugin:shell|open', 'plugin:os|hostname', 'plugin:dialog|open', 'plugin:window|set_title']) {
      const r = await app.invoke(refused, { path: 'https://example.com' });
      assert.ok(r.err && /not allowed/.test(r.err), `${refused}: ${JSON.stringify(r)}`);
    }
    const unsupported = await app.invoke('plugin:process|restart');
    assert.match(unsupported.err, /not supported on this platform/);
    assert.match((await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).err, /Not allowed/);
  });

  it('answers unknown and malformed calls with an error', async () => {
    assert.deepEqual(await app.invoke('Is_debug'), { err: 'Command Is_debug not found' });
    assert.deepEqual(await app.invoke('is_debug'), { ok: false });
    const malformed = await app.execAsync(`const done = arguments[0];
      window.webkit.messageHandlers.vorel.postMessage('{"cmd": ').then((r) => done(JSON.parse(r)));`);
    assert.match(malformed.err, /malformed/);
    const deep = await app.execAsync(`const done = arguments[0];
      window.webkit.messageHandlers.vorel.postMessage('{"cmd":"is_debug","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}')
        .then((r) => done(JSON.parse(r)));`);
    assert.match(deep.err, /nested too deeply/);
    // Over the 16 MiB limit by length, and under it by length but over it in UTF-8.
    for (const make of [`'x'.repeat(16 << 20)`, `'\u00e9'.repeat(8 << 20)`]) {
      const big = await app.execAsync(`const done = arguments[0];
        window.webkit.messageHandlers.vorel.postMessage('{"cmd":"is_debug","args":"' + ${make} + '"}')
          .then((r) => done(JSON.parse(r)));`);
      assert.deepEqual(big, { err: 'command message too large' }, make);
    }
    assert.deepEqual(await app.invoke('is_debug'), { ok: false }, 'still answering');
  });

  it('carries many large replies without harm', async () => {
    const result = await app.execAsync(`const done = arguments[0];
      (async () => {
        const rid = await window.__VOREL__.invoke('plugin:store|load', { path: '.setting.dat' });
        const big = 'é'.repeat(300000) + 'x'.repeat(300000);
        await window.__VOREL__.invoke('plugin:store|set', { rid, key: 'big', value: big });
        let same = 0;
        for (let i = 0; i < 20; i++) {
          const [v] = await window.__VOREL__.invoke('plugin:store|get', { rid, key: 'big' });
          if (v === big) same++;
        }
        return same;
      })().then(done, (e) => done(String(e)));`);
    assert.equal(result, 20);
    assert.deepEqual(await app.invoke('is_debug'), { ok: false }, 'still answering');
  });

  it('does not navigate away from the application origin', async () => {
    await app.exec(`window.location.href = 'https://example.com/';`);
    await sleep(500);
    assert.match(await app.url(), /^vorel:\/\/localhost\//);
    await app.exec(`window.open('https://example.com/', '_blank');`);
    await sleep(300);
    const handles = await app.cmd('GET', '/window/handles');
    assert.equal(handles.length, 1);
  });

  it('delivers native events to page listeners', async () => {
    const got = await app.execAsync(`const done = arguments[0];
      window.__VOREL__.listen('e2e-ping', (payload) => done(payload)).then(() =>
        window.__VOREL__.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 7, s: 'ü' } }));`);
    assert.deepEqual(got, { n: 7, s: 'ü' });
  });
});

describe('events to the page', () => {
  // Started as a user starts it: the harness's software rasteriser leaves the process
  // holding freed memory a leak could fill unseen.
  let app;
  before(async () => { app = await startApp({ launch: 'user' }); });
  after(async () => { await app?.quit(); });

  it('are freed once the page has them', async () => {
    const [ui] = app.appPids.filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'vorel');
    const pssMiB = () => Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${ui}/smaps_rollup`, 'utf8'))[1]) / 1024;
    // Events of 256 KiB each: a copy kept per delivery holds 96 MiB after 384 of them.
    const send = `const [count, done] = arguments;
      const big = 'x'.repeat(256 << 10);
      let seen = 0;
      window.__VOREL__.listen('e2e-big', (payload) => { if (payload.length === big.length && ++seen === count) done(seen); })
        .then(async () => { for (let i = 0; i < count; i++) await window.__VOREL__.invoke('plugin:event|emit', { event: 'e2e-big', payload: big }); });`;
    assert.equal(await app.execAsync(send, 16), 16, 'warm-up');
    await sleep(500);
    const before = pssMiB();
    assert.equal(await app.execAsync(send, 384), 384);
    await sleep(500);
    const grown = pssMiB() - before;
    assert.ok(grown < 48, `the application's process grew by ${grown.toFixed(1)} MiB`);
  });
});

describe('the web process', () => {
  // As a user starts it, like the events above: a leftover the page could not hand
  // back would otherwise hide among what the software rasteriser keeps.
  let app;
  before(async () => { app = await startApp({ launch: 'user' }); });
  after(async () => { await app?.quit(); });

  it('gives back what a dropped part of the page held once the page says it is dead', async () => {
    await app.waitFor(() => app.exec('return !document.querySelector(".splash") && !!document.querySelector("[data-testid=rail-workspace]");'));
    const [ui] = app.appPids.filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'vorel');
    const web = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).find((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === ui && readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch { return false; }
    });
    const pssMiB = () => Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${web}/smaps_rollup`, 'utf8'))[1]) / 1024;
    // A figure once two readings a quarter second apart agree within half a megabyte.
    const settledPss = async () => {
      let last = pssMiB();
      return app.waitFor(async () => {
        await sleep(250);
        const now = pssMiB();
        const settled = Math.abs(now - last) < 0.5;
        last = now;
        return settled && now;
      }, { timeout: 15000, interval: 0 });
    };
    const before = await settledPss();
    // A long reply's worth, grown a piece at a time as a stream grows it: 4,000
    // paragraphs of 50 words in a scrolled box, laid out and scrolled through.
    await app.execAsync(`const done = arguments[0];
      const box = document.createElement('div');
      box.id = 'e2e-long';
      box.style.cssText = 'position:fixed;left:0;top:0;width:360px;height:400px;overflow:auto;font-size:12px';
      document.body.appendChild(box);
      let n = 0;
      const step = () => {
        for (let k = 0; k < 20; k++, n++) {
          let words = '';
          for (let w = 0; w < 50; w++) words += (1765930000000 + n * 50 + w).toFixed(3) + ' ';
          const p = document.createElement('p');
          p.textContent = words;
          box.appendChild(p);
        }
        box.scrollTop = box.scrollHeight;
        if (n < 4000) setTimeout(step, 0);
        else done(n);
      };
      step();`);
    const held = (await settledPss()) - before;
    await app.exec('document.getElementById("e2e-long").remove(); window.__vorelGiveBackMemory();');
    // Giving back takes the web process a few seconds: wait for it, up to a bound.
    await app.waitFor(() => pssMiB() - before < 12, { timeout: 20000, interval: 250 }).catch(() => {});
    const left = pssMiB() - before;
    assert.ok(left < 12, `the web process still holds ${left.toFixed(1)} MiB more than before (${held.toFixed(1)} MiB with the part shown)`);
  });
});

describe('stores', () => {
  it('keep their values across a restart', async () => {
    const home = makeHome();
    let app = await startApp({ home });
    try {
      const rid = (await app.invoke('plugin:store|load', { path: '.setting.dat' })).ok;
      assert.equal(typeof rid, 'number');
      await app.invoke('plugin:store|set', { rid, key: 'k', value: { a: [1, 2] } });
      assert.deepEqual(await app.invoke('plugin:store|get', { rid, key: 'k' }), { ok: [{ a: [1, 2] }, true] });
      // The automatic save writes the file shortly after the change.
      await sleep(400);
    } finally {
      await app.quit();
    }
    app = await startApp({ home });
    try {
      const rid = (await app.invoke('plugin:store|load', { path: '.setting.dat' })).ok;
      assert.deepEqual(await app.invoke('plugin:store|get', { rid, key: 'k' }), { ok: [{ a: [1, 2] }, true] });
      assert.deepEqual(await app.invoke('plugin:store|get', { rid, key: 'missing' }), { ok: [null, false] });
    } finally {
      await app.quit();
    }
  });
});

describe('compositing', () => {
  it('is never done in hardware without a GPU render node unless asked', async () => {
    let renderNode = false;
    try { renderNode = readdirSync('/dev/dri').some((n) => n.startsWith('renderD')); } catch { /* no /dev/dri */ }
    for (const [asked, policy] of [['', renderNode ? 'default' : 'never'], ['always', 'always']]) {
      const app = await startApp({ env: { VOREL_HARDWARE_ACCELERATION: asked } });
      try {
        await app.waitFor(() => app.exec(`return !!document.querySelector('[data-testid="rail-workspace"]');`));
        const log = readFileSync(path.join(app.home.XDG_DATA_HOME, 'com.brelmont.vorel', 'logs', 'Vorel.log'), 'utf8');
        assert.match(log, new RegExp(`Hardware acceleration policy: ${policy}\\n`), `asked "${asked}"`);
      } finally {
        await app.quit();
      }
    }
  });
});
