// The build trims the Radix Themes style sheet to the rules the scripts can
// reach, and moves the rules the start scripts cannot reach into a sheet loaded
// on demand. Each screen is drawn with the trimmed sheets and with the untrimmed
// start sheet (kept beside the build, as one sheet before the move) put in
// their place: the screenshots and every element's computed style must be the same.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { inflateSync } from 'node:zlib';

import { BIN, SCREENSHOT_DIR, dataDir, makeHome, startApp } from './lib/driver.mjs';

const UNTRIMMED = path.join(path.dirname(BIN), 'frontend-untrimmed-css');

function makeRepo(home) {
  const repo = path.join(home.HOME, 'projects', 'styles-repo');
  mkdirSync(path.join(repo, 'src'), { recursive: true });
  writeFileSync(path.join(repo, 'src', 'main.ts'), 'export const answer = 42;\n// a comment\nconsole.log(answer);\n');
  writeFileSync(path.join(repo, 'README.md'), '# Styles\n');
  const env = { ...process.env, HOME: home.HOME, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@e',
    GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@e' };
  for (const args of [['init', '-q', '-b', 'main'], ['add', '.'], ['commit', '-qm', 'first']]) execFileSync('git', args, { cwd: repo, env });
  const at = '2024-01-01T00:00:00+00:00';
  const profile = path.join(dataDir(home), 'profiles', 'local');
  mkdirSync(profile, { recursive: true });
  writeFileSync(path.join(profile, 'workspace.json'), JSON.stringify({ repos: [{
    id: '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f', name: 'styles-repo', location: { kind: 'linked', path: repo, bookmark: null },
    remote: null, added_at: at, last_opened_at: at }] }, null, 2));
  return repo;
}

// The pixels of a screenshot (8-bit RGB or RGBA, not interlaced, as the driver sends).
function pixels(png) {
  let at = 8;
  let width = 0, height = 0, channels = 3;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      out[y * stride + x] = (v + [0, a, b, (a + b) >> 1, paeth][filter]) & 255;
    }
  }
  return { data: out, channels };
}

// Text drawn twice in this web view can differ in its antialiasing (a few hundred
// pixels of a glyph run); anything visible (a colour, a border, a shift) covers
// more. The computed styles, compared exactly beside this, catch the subtle rest.
function sameImage(a, b) {
  if (a.equals(b)) return true;
  const { data: pa, channels } = pixels(a);
  const { data: pb } = pixels(b);
  if (pa.length !== pb.length) return false;
  let differing = 0;
  for (let i = 0; i < pa.length; i += channels) {
    if (Math.abs(pa[i] - pb[i]) > 2 || Math.abs(pa[i + 1] - pb[i + 1]) > 2 || Math.abs(pa[i + 2] - pb[i + 2]) > 2) differing++;
  }
  return differing <= (pa.length / channels) * 0.0025;
}

// Puts the untrimmed start sheet (which still holds every Radix rule) in a
// style element where the start sheet is (same place in the cascade), with
// every linked sheet off (the start sheet and the Radix rules loaded on
// demand), or puts the links back.
const SWAP = `const [css] = arguments;
  const links = [...document.querySelectorAll('link[rel="stylesheet"]')];
  let full = document.getElementById('untrimmed-sheet');
  if (css !== null) {
    full = document.createElement('style');
    full.id = 'untrimmed-sheet';
    full.textContent = css;
    links[0].after(full);
    for (const link of links) link.disabled = true;
  } else {
    full.remove();
    for (const link of links) link.disabled = false;
  }`;

// Every element's computed style (and its ::before and ::after), one string each.
// Until the on-demand sheet is in, the page lacks the theme variables that only
// its rules read (by the build's rule, no start rule or script names them), so
// before that the variables themselves are left out: any use of one would show
// in the properties compared.
const STYLES = `const [variables] = arguments;
  const out = [];
  // The editor restarts its caret's blink by switching the layer's animation name.
  const all = document.querySelectorAll('*:not(#untrimmed-sheet):not(.cm-cursorLayer)');
  all.forEach((el, i) => {
    for (const pseudo of [null, '::before', '::after']) {
      const cs = getComputedStyle(el, pseudo);
      let s = '';
      for (let k = 0; k < cs.length; k++) if (variables || !cs[k].startsWith('--')) s += cs[k] + ':' + cs.getPropertyValue(cs[k]) + ';';
      out.push(i + ' ' + el.tagName + '.' + (el.getAttribute('class') || '') + (pseudo || '') + ' ' + s);
    }
  });
  return out;`;

describe('the trimmed style sheet', () => {
  let app;
  let css;

  before(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const home = makeHome();
    makeRepo(home);
    app = await startApp({ home });
    await app.setWindowRect({ width: 1100, height: 720 });
    await app.splashGone();
    const start = await app.exec(`return new URL(document.querySelector('link[rel="stylesheet"]').href).pathname;`);
    const sheet = path.join(UNTRIMMED, path.basename(start));
    assert.ok(existsSync(sheet), `the untrimmed start sheet ${sheet}`);
    css = readFileSync(sheet, 'utf8');
  });
  after(async () => { await app?.quit(); });

  // Draws the screen both ways (twice if the first pair differs, for a caret
  // or an animation caught mid-way) and compares.
  async function same(name) {
    const settle = () => app.execAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));`);
    const shoot = async () => Buffer.from(await app.cmd('GET', '/screenshot'), 'base64');
    let diff = null;
    // A blinking caret would differ between any two shots.
    await app.exec('document.activeElement?.blur();');
    const variables = await app.exec(`return document.querySelectorAll('link[rel="stylesheet"]').length > 1;`);
    for (let attempt = 0; attempt < 2; attempt++) {
      await settle();
      const trimmedStyles = await app.exec(STYLES, variables);
      const trimmed = await shoot();
      await app.exec(SWAP, css);
      await settle();
      const fullStyles = await app.exec(STYLES, variables);
      const full = await shoot();
      await app.exec(SWAP, null);
      const styleDiff = trimmedStyles.filter((s, i) => s !== fullStyles[i]).slice(0, 3);
      assert.equal(trimmedStyles.length, fullStyles.length, `${name}: the same elements`);
      if (styleDiff.length === 0 && sameImage(trimmed, full)) return;
      writeFileSync(path.join(SCREENSHOT_DIR, `styles-${name}-trimmed.png`), trimmed);
      writeFileSync(path.join(SCREENSHOT_DIR, `styles-${name}-untrimmed.png`), full);
      diff = styleDiff.length ? `computed styles differ: ${styleDiff.map((s) => s.slice(0, 300)).join('\n')}` : 'screenshots differ';
    }
    assert.fail(`${name}: ${diff}`);
  }

  it('draws every screen the same as the untrimmed sheet', async () => {
    await app.find('[data-testid="file-README.md"]', { timeout: 15000 });
    await app.click(await app.find('[data-testid="folder-src"]'));
    await app.click(await app.find('[data-testid="file-src/main.ts"]'));
    await app.waitFor(() => app.exec(`return document.querySelector('[data-testid="editor"]')?.textContent.includes('answer');`));
    await same('files-editor');
    for (const id of ['changes', 'deploy', 'settings', 'workspace']) {
      await app.click(await app.find(`[data-testid="rail-${id}"]`));
      await app.waitFor(() => app.exec(`return document.querySelector('[data-testid="rail-' + arguments[0] + '"]')?.getAttribute('aria-current') === 'page';`, id));
      await same(id);
    }
    await app.click(await app.find('[data-testid="add-repository"]'));
    await app.find('[data-testid="add-open-folder"]');
    await same('add-menu');
  });
});
