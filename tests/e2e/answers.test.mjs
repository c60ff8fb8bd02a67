// Large answers reach the page through shared memory and a small extension in
// the web process; small ones, errors, and whatever cannot go that way take the
// ordinary message. Either way the page gets the same answer.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { BIN, dataDir, makeHome, startApp } from './lib/driver.mjs';

const KIB = 1024;
// A test library preloaded into the application's processes: mapping an answer's
// memfd fails, as in a web process without room for it.
const REFUSE_MAPS = path.join(path.dirname(BIN), 'tests/framework/libvorel_refuse_answer_maps.so');

// The application with a linked folder open; answers { app, folder }.
async function openFolder(env = {}) {
  const home = makeHome();
  const folder = path.join(home.HOME, 'answers');
  mkdirSync(folder, { recursive: true });
  const at = '2024-01-01T00:00:00+00:00';
  const profile = path.join(dataDir(home), 'profiles', 'local');
  mkdirSync(profile, { recursive: true });
  writeFileSync(path.join(profile, 'workspace.json'), JSON.stringify({ repos: [{
    id: '3a4b5c6d-7e8f-4a1b-9c2d-3e4f5a6b7c8d', name: 'answers', location: { kind: 'linked', path: folder, bookmark: null },
    remote: null, added_at: at, last_opened_at: at }] }, null, 2));
  const app = await startApp({ home, env });
  await app.invoke('workspace_set_profile', { key: 'local' });
  const { ok } = await app.invoke('workspace_list');
  assert.deepEqual(await app.invoke('workspace_open', { id: ok[0].repo.id }).then((r) => !!r.ok), true);
  return { app, folder };
}

// The page's copy of a file, hashed there so the test does not carry it back.
const fetchIn = (app, folder, name) => app.execAsync(`const [file, done] = arguments;
  window.__VOREL__.invoke('get_file_content', { filePath: file }).then(async (text) => {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
    done({ length: text.length, sha: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') });
  }, (err) => done({ err }));`, path.join(folder, name));
const expected = (text) => ({ length: text.length, sha: createHash('sha256').update(text).digest('hex') });

// A folder of `count` entries (one a folder) whose names need escaping in JSON; answers
// the listing the page must get, sorted by name.
function makeListing(folder, count) {
  mkdirSync(folder, { recursive: true });
  const want = [];
  for (let i = 0; i < count; i++) {
    const name = i === 0 ? 'sub "folder"' : `quote " back \\ tab \t é 🦀 ${i}.txt`;
    if (i === 0) mkdirSync(path.join(folder, name));
    else writeFileSync(path.join(folder, name), '');
    want.push({ name, kind: i === 0 ? 'directory' : 'file', path: `${folder}/${name}` });
  }
  return want.sort((a, b) => (a.name < b.name ? -1 : 1));
}
// The page's listing of `folder`, parsed and sorted there.
const listIn = (app, folder) => app.execAsync(`const [folder, done] = arguments;
  window.__VOREL__.invoke('open_folder', { folderPath: folder }).then((text) => {
    done({ size: text.length, entries: JSON.parse(text).sort((a, b) => (a.name < b.name ? -1 : 1)) });
  }, (err) => done({ err }));`, folder);
const logOf = (app) => readFileSync(path.join(dataDir(app.home), 'logs', 'Vorel.log'), 'utf8');

describe('large answers', () => {
  let app;
  let folder;
  const log = () => logOf(app);
  const fetched = (name) => fetchIn(app, folder, name);

  before(async () => { ({ app, folder } = await openFolder()); });
  after(async () => { await app?.quit(); });

  it('gives the same text for empty, threshold-sized, 10 MiB and escaped files', async () => {
    const files = {
      'empty.txt': '',
      'exact.txt': 'a'.repeat(64 * KIB),
      'big.txt': 'line "with" quotes, \\ a backslash, é and 🦀\n'.repeat(Math.ceil((10 * KIB * KIB) / 50)),
      'controls.txt': '\u0001\t\r\n'.repeat(40 * KIB),
      // Kept whole: a leading byte order mark, NUL, and the separators JSON text may hold.
      'marks.txt': '\uFEFF' + 'nul \u0000 sep \u2028 \u2029 end\n'.repeat(4 * KIB),
      'bom-small.txt': '\uFEFFsmall',
    };
    for (const [name, text] of Object.entries(files)) {
      writeFileSync(path.join(folder, name), text);
      assert.deepEqual(await fetched(name), expected(text), name);
    }
    assert.match(log(), /answer through shared memory/);
  });

  it('gives the same listing of a large folder as of a small one', async () => {
    for (const [name, count] of [['few', 3], ['many', 2000]]) {
      const want = makeListing(path.join(folder, name), count);
      const got = await listIn(app, path.join(folder, name));
      assert.ok(name === 'few' ? got.size < 64 * KIB : got.size > 64 * KIB, `${name}: ${got.size} characters`);
      assert.deepEqual(got.entries, want, name);
    }
  });

  it('answers a file that is not UTF-8 with the same error as before', async () => {
    writeFileSync(path.join(folder, 'bad.bin'), Buffer.concat([Buffer.alloc(200 * KIB, 'x'), Buffer.from([0xff])]));
    assert.deepEqual(await fetched('bad.bin'), { err: 'UnsupportedFileType' });
  });

  it('answers many large calls at once, each with its own text', async () => {
    const names = [];
    for (let i = 0; i < 60; i++) {
      const name = `many-${i}.txt`;
      writeFileSync(path.join(folder, name), `${i} `.repeat(50 * KIB));
      names.push(name);
    }
    const answers = await app.execAsync(`const [files, done] = arguments;
      Promise.all(files.map((f) => window.__VOREL__.invoke('get_file_content', { filePath: f })))
        .then((texts) => done(texts.map((t) => t.length + ':' + t.slice(0, 4))), (err) => done({ err }));`,
    names.map((n) => path.join(folder, n)));
    assert.deepEqual(answers, names.map((_, i) => `${`${i} `.length * 50 * KIB}:${`${i} `.repeat(2).slice(0, 4)}`));
  });
});

describe('large answers the web process cannot map', () => {
  let app;
  let folder;

  before(async () => {
    assert.ok(existsSync(REFUSE_MAPS), `${REFUSE_MAPS} is built with the tests`);
    ({ app, folder } = await openFolder({ LD_PRELOAD: REFUSE_MAPS }));
  });
  after(async () => { await app?.quit(); });

  it('arrive the ordinary way with the same text', async () => {
    const texts = { 'big.txt': 'not mapped\n'.repeat(Math.floor((10 * KIB * KIB) / 11)), 'small.txt': 'x'.repeat(65 * KIB) };
    for (const [name, text] of Object.entries(texts)) {
      writeFileSync(path.join(folder, name), text);
      assert.deepEqual(await fetchIn(app, folder, name), expected(text), name);
    }
    const want = makeListing(path.join(folder, 'many'), 2000);
    assert.deepEqual((await listIn(app, path.join(folder, 'many'))).entries, want);
    const log = logOf(app);
    assert.match(log, /answer takes the ordinary way: the page did not take it/);
    assert.doesNotMatch(log, /answer through shared memory/);
  });
});
