import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';

import { checkPage } from './pack-assets.mjs';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pack-assets.mjs');
const work = mkdtempSync(path.join(tmpdir(), 'pack-assets-'));
after(() => rmSync(work, { recursive: true, force: true }));

const PAGE = `<!doctype html>
<html lang="en">
  <head>
    <!-- no <style> element and no inline <script>alert(1)</script> here -->
    <script type="module" crossorigin src="/assets/index-AbCd1234.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-XyZ98765.css">
  </head>
  <body><div id="root"></div></body>
</html>
`;

function makeDist(name, files) {
  const dir = path.join(work, name);
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(dir, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, content);
  }
  return dir;
}

function pack(dist, out) {
  return spawnSync(process.execPath, [SCRIPT, dist, out], { encoding: 'utf8' });
}

// Reads the body of a C string literal back into its UTF-8 text.
function unescapeC(body) {
  const bytes = [];
  for (let i = 0; i < body.length; i++) {
    if (body[i] !== '\\') {
      bytes.push(...Buffer.from(body[i], 'utf8'));
      continue;
    }
    const next = body[++i];
    if (/[0-7]/.test(next)) {
      bytes.push(parseInt(body.slice(i, i + 3), 8));
      i += 2;
    } else {
      bytes.push(next.charCodeAt(0));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

function readIndex(out) {
  const text = readFileSync(path.join(out, 'assets_index.inc'), 'utf8');
  return text
    .trimEnd()
    .split('\n')
    .map((line) => {
      const m = /^\{"((?:[^"\\]|\\.)*)", (\d+), (\d+), (\d+)\},$/.exec(line);
      assert.ok(m, `malformed index line: ${line}`);
      return { key: unescapeC(m[1]), offset: +m[2], size: +m[3], plain: +m[4] };
    });
}

describe('pack-assets', () => {
  const files = {
    'index.html': PAGE,
    'assets/index-AbCd1234.js': 'import("./lazy-Qq11Ww22.mjs");console.log("main");\n',
    'assets/lazy-Qq11Ww22.mjs': 'export const x = 1;\n'.repeat(500),
    'assets/index-XyZ98765.css': 'body{background:#111}\n',
    'assets/Zeta-00000000.js': '',
    'assets/odd "name"\\é?.txt': 'odd',
    'logo.bin': Buffer.from([0, 1, 2, 255, 254]),
  };
  const dist = makeDist('dist', files);
  const out = path.join(work, 'out');
  const result = pack(dist, out);

  it('succeeds on a clean build folder', () => {
    assert.equal(result.status, 0, result.stderr);
  });

  it('indexes every file once, sorted by key in byte order, with contiguous streams', () => {
    const index = readIndex(out);
    const keys = index.map((e) => e.key);
    const expected = Object.keys(files)
      .map((rel) => '/' + rel)
      .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(keys, expected);
    // Upper-case sorts before lower-case and the non-ASCII name after ASCII ones.
    assert.ok(keys.indexOf('/assets/Zeta-00000000.js') < keys.indexOf('/assets/index-AbCd1234.js'));
    let offset = 0;
    for (const e of index) {
      assert.equal(e.offset, offset, e.key);
      offset += e.size;
    }
    assert.equal(statSync(path.join(out, 'assets.bin')).size, offset);
  });

  it('stores each file as one brotli stream of its exact bytes', () => {
    const blob = readFileSync(path.join(out, 'assets.bin'));
    for (const e of readIndex(out)) {
      const plain = brotliDecompressSync(blob.subarray(e.offset, e.offset + e.size));
      const original = readFileSync(path.join(dist, e.key.slice(1)));
      assert.ok(plain.equals(original), e.key);
      assert.equal(e.plain, original.length, e.key);
    }
  });

  it('escapes keys as C strings', () => {
    const text = readFileSync(path.join(out, 'assets_index.inc'), 'utf8');
    assert.ok(text.includes('{"/assets/odd \\"name\\"\\\\\\303\\251\\?.txt", '), text);
    assert.ok(/^[\x20-\x7e\n]*$/.test(text), 'index must be plain ASCII');
  });

  it('hashes every script (and nothing else) over its plain bytes, sorted', () => {
    const lines = readFileSync(path.join(out, 'script_hashes.inc'), 'utf8').trimEnd().split('\n');
    const expected = Object.entries(files)
      .filter(([rel]) => /\.m?js$/.test(rel))
      .map(([, content]) => `"'sha256-${createHash('sha256').update(content).digest('base64')}'",`)
      .sort();
    assert.deepEqual(lines, expected);
    assert.equal(lines.length, 3);
    // The empty script still has a hash: the well-known digest of no bytes.
    assert.ok(lines.includes(`"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",`));
  });

  it('leaves unchanged outputs untouched and rewrites changed ones', () => {
    const names = ['assets.bin', 'assets_index.inc', 'script_hashes.inc'];
    const past = new Date('2001-01-01T00:00:00Z');
    for (const n of names) utimesSync(path.join(out, n), past, past);

    assert.equal(pack(dist, out).status, 0);
    for (const n of names) assert.equal(statSync(path.join(out, n)).mtimeMs, past.getTime(), n);

    writeFileSync(path.join(dist, 'assets/index-XyZ98765.css'), 'body{background:#000;color:#eee}\n');
    assert.equal(pack(dist, out).status, 0);
    assert.equal(statSync(path.join(out, 'script_hashes.inc')).mtimeMs, past.getTime());
    assert.notEqual(statSync(path.join(out, 'assets.bin')).mtimeMs, past.getTime());
    assert.notEqual(statSync(path.join(out, 'assets_index.inc')).mtimeMs, past.getTime());
  });

  it('refuses an inline script and writes nothing', () => {
    const bad = makeDist('bad-script', {
      'index.html': PAGE.replace('<body>', '<body><script>window.x = 1</script>'),
      'assets/index-AbCd1234.js': 'x',
    });
    const badOut = path.join(work, 'bad-script-out');
    const r = pack(bad, badOut);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /index\.html contains an inline <script>/);
    assert.throws(() => statSync(badOut), { code: 'ENOENT' });
  });

  it('refuses a build folder without index.html', () => {
    const r = pack(makeDist('no-page', { 'assets/a.js': 'x' }), path.join(work, 'no-page-out'));
    assert.equal(r.status, 1);
    assert.match(r.stderr, /has no index\.html/);
  });
});

describe('checkPage', () => {
  const refused = [
    ['inline script', '<script>alert(1)</script>'],
    ['inline module script', '<SCRIPT type="module">\nimport "/a.js"\n</SCRIPT >'],
    ['script with src and content', '<script src="/a.js">x()</script>'],
    ['style element', '<style>body{}</style>'],
    ['empty style element', '<STYLE></STYLE>'],
    ['style element with attributes', '<style nonce="1">'],
  ];
  for (const [name, html] of refused) {
    it(`refuses ${name}`, () => assert.throws(() => checkPage(html, 'index.html'), /index\.html contains/));
  }

  const accepted = [
    ['external script', '<script type="module" crossorigin src="/assets/i.js"></script>'],
    ['external script with blank content', '<script src="/a.js">\n  </script>'],
    ['style sheet link and style attribute', '<link rel="stylesheet" href="/a.css"><div style="color:red"></div>'],
    ['words in a comment', '<!-- never a <style> element or <script>x</script> -->'],
    ['a stylesheet-like tag name', '<styles-panel></styles-panel>'],
  ];
  for (const [name, html] of accepted) {
    it(`accepts ${name}`, () => assert.doesNotThrow(() => checkPage(html, 'index.html')));
  }
});
