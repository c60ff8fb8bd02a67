// File and repository commands from the page against command-line peers on the
// same data, side by side in one run:
//   (a) open_folder on a folder of 100,000 entries      vs  ls -f
//   (b) get_file_content of a 10 MiB text file          vs  cat > /dev/null
//   (c) workspace_repo_summary on a 100,000-file repo   vs  git status --porcelain + git rev-list --left-right --count @{u}...HEAD
//   (d) a 5 MiB file opened from the files panel until the editor shows it and scrolls
// and, for (a) and (b), the CPU time the window's GTK thread spends on the call (its
// schedstat before and after; goal 20 ms), beside the same for `is_debug` (the floor).
//
//   node bench/files.mjs              (starts its own Xvfb when DISPLAY is unset)
//   BENCH_RUNS=5 BENCH_ENTRIES=100000 node bench/files.mjs
import { spawnSync } from 'node:child_process';
import { mkdirSync, openSync, closeSync, readFileSync, writeFileSync, unlinkSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  USER_LAUNCH, atExit, benchHome, cleanup, ensureBinary, ensureDisplay, fmt, median, ratioText, table, tempDir, timeProcess,
  writeRegistry, runBench } from './lib.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const ENTRIES = Math.max(1000, Number(process.env.BENCH_ENTRIES || 100000));
// The goals: open_folder within 1.8x `ls -f`, get_file_content within 4x `cat`.
const FOLDER_TARGET = 1.8;
const FILE_TARGET = 4;
const STATUS_TARGET = 0.6; // the repository summary: a status faster than git's
const MiB = 1024 * 1024;
// Which measurements run: any of the letters a-d (BENCH_PARTS=ab runs only the first two).
const PARTS = process.env.BENCH_PARTS || 'abcd';

// ---- data ------------------------------------------------------------------

// ASCII lines of about 80 characters, numbered, exactly `size` bytes.
function textOfSize(size) {
  const parts = [];
  let n = 0;
  for (let i = 1; n < size; i++) {
    const line = `line ${String(i).padStart(7, '0')}: const value = compute(alpha, beta, gamma) + offset * scale; // ok\n`;
    parts.push(line);
    n += line.length;
  }
  return parts.join('').slice(0, size - 1) + '\n';
}

function makeFilesFolder(root) {
  const dir = path.join(root, 'files');
  const many = path.join(dir, 'many');
  mkdirSync(many, { recursive: true });
  for (let i = 0; i < ENTRIES; i++) closeSync(openSync(path.join(many, `f${String(i).padStart(6, '0')}.txt`), 'w'));
  writeFileSync(path.join(dir, 'big10.txt'), textOfSize(10 * MiB));
  const five = textOfSize(5 * MiB);
  for (let i = 1; i <= RUNS + 1; i++) writeFileSync(path.join(dir, `open5-${i}.txt`), five);
  return dir;
}

function gitEnv(home) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'bench@localhost',
    GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'bench@localhost',
    LANG: 'C',
  };
}

function git(env, cwd, ...args) {
  const r = spawnSync('git', args, { cwd, env, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

// A repository of ENTRIES committed files with 100 modified, 10 deleted and 20
// untracked ones, 2 commits ahead of and 3 behind its upstream (a bare remote).
function makeRepo(root, env) {
  const repo = path.join(root, 'repo');
  const perDir = 1000;
  for (let d = 0; d * perDir < ENTRIES; d++) {
    const dir = path.join(repo, `d${String(d).padStart(3, '0')}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < perDir && d * perDir + f < ENTRIES; f++) {
      writeFileSync(path.join(dir, `f${String(f).padStart(4, '0')}.txt`), `file ${d}/${f}\n`);
    }
  }
  git(env, repo, 'init', '-q', '-b', 'main');
  git(env, repo, 'add', '-A');
  git(env, repo, 'commit', '-q', '-m', 'initial');
  const up = path.join(root, 'up.git');
  git(env, root, 'clone', '-q', '--bare', repo, up);
  // Three commits on the upstream that the working repository lacks.
  let tip = git(env, up, 'rev-parse', 'main');
  const tree = git(env, up, 'rev-parse', 'main^{tree}');
  for (let i = 1; i <= 3; i++) tip = git(env, up, 'commit-tree', tree, '-p', tip, '-m', `upstream ${i}`);
  git(env, up, 'update-ref', 'refs/heads/main', tip);
  git(env, repo, 'remote', 'add', 'origin', up);
  git(env, repo, 'fetch', '-q', 'origin');
  git(env, repo, 'branch', '-q', '-u', 'origin/main', 'main');
  for (let i = 1; i <= 2; i++) git(env, repo, 'commit', '-q', '--allow-empty', '-m', `local ${i}`);
  return repo;
}

function changeRepo(repo) {
  const dirs = Math.ceil(ENTRIES / 1000);
  for (let i = 0; i < 100; i++) {
    const file = path.join(repo, `d${String(i % dirs).padStart(3, '0')}`, `f${String(500 + Math.floor(i / dirs)).padStart(4, '0')}.txt`);
    writeFileSync(file, `changed ${i}\n`);
  }
  for (let i = 0; i < 10; i++) unlinkSync(path.join(repo, 'd000', `f${String(900 + i).padStart(4, '0')}.txt`));
  for (let i = 0; i < 20; i++) writeFileSync(path.join(repo, `new-${i}.txt`), `new ${i}\n`);
  return { changed: 130, ahead: 2, behind: 3, branch: 'main' };
}

// ---- page side -------------------------------------------------------------

// Times one command from the page; answers the time and a small digest of the answer.
const TIMED_INVOKE = `
const [cmd, args, kind, done] = arguments;
const t0 = performance.now();
window.__VOREL__.invoke(cmd, args).then((v) => {
  const ms = performance.now() - t0;
  let digest = v;
  if (kind === 'listing') digest = JSON.parse(v).length;
  if (kind === 'text') digest = typeof v === 'string' ? v.length : v;
  done({ ms, digest });
}, (e) => done({ err: String(e && e.message || JSON.stringify(e)) }));`;

// CPU time (ms) the application's main thread, the GTK thread, has used so far.
function gtkThreadMs(session) {
  const pid = session.appPids[0];
  return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
}

// Wraps a page-side measurement: also notes the GTK thread's CPU time during it.
function onGtkThread(list, fn) {
  return async (session) => {
    const before = gtkThreadMs(session);
    const r = await fn(session);
    list.push(gtkThreadMs(session) - before);
    return r;
  };
}

async function timedInvoke(session, cmd, args, kind) {
  const r = await session.execAsync(TIMED_INVOKE, cmd, args, kind);
  if (r.err) throw new Error(`${cmd}: ${r.err}`);
  return r;
}

// Clicks a file in the tree; answers when its editor shows text and when,
// scrolled to the middle, the lines there are drawn.
const OPEN_IN_EDITOR = `
const [testid, name, done] = arguments;
const row = document.querySelector('[data-testid="' + testid + '"]');
if (!row) { done({ err: 'no ' + testid }); return; }
const t0 = performance.now();
row.click();
let shown = null;
const deadline = t0 + 60000;
const frame = () => {
  const now = performance.now();
  if (now > deadline) { done({ err: 'timed out', shown }); return; }
  const content = document.querySelector('[data-testid="editor-view"].flex [aria-label="Edit ' + name + '"]');
  const error = document.querySelector('[data-testid="editor-view"].flex [data-testid="editor-error"]');
  if (error) { done({ err: 'editor error: ' + error.textContent }); return; }
  const scroller = content && content.closest('.cm-scroller');
  if (shown === null) {
    if (scroller && content.querySelector('.cm-line') && scroller.scrollHeight > scroller.clientHeight * 4) {
      shown = now - t0;
      scroller.scrollTop = scroller.scrollHeight / 2;
    }
  } else {
    // Drawn at the middle: a visible line numbered around half the file.
    const rect = scroller.getBoundingClientRect();
    const line = [...content.querySelectorAll('.cm-line')].find((l) => {
      const r = l.getBoundingClientRect();
      return r.top >= rect.top && r.bottom <= rect.bottom;
    });
    const m = line && /^line (\\d+)/.exec(line.textContent);
    if (m && Number(m[1]) > 1000) { done({ shown, scrolled: now - t0, line: Number(m[1]) }); return; }
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);`;

// ---- runs ------------------------------------------------------------------

// The application with a given registry; started again when it dies
// (each death is counted and reported, the run is retried).
class App {
  constructor(startApp, entries) {
    this.startApp = startApp;
    this.entries = entries;
    this.session = null;
    this.crashes = [];
  }

  async get() {
    if (this.session) return this.session;
    const home = benchHome();
    writeRegistry(home, this.entries);
    const session = await this.startApp({ home, launch: USER_LAUNCH });
    atExit(() => session.quit());
    this.session = session;
    await session.waitFor(
      () => session.exec('return !document.querySelector(".splash") && !!document.querySelector("[data-testid=rail-workspace]");'),
      { timeout: 30000 },
    );
    return session;
  }

  // Runs fn(session); when the page or the app dies, notes it, restarts and tries again.
  async run(fn, what) {
    for (let attempt = 0; ; attempt++) {
      const session = await this.get();
      try {
        return await fn(session);
      } catch (e) {
        const dead = e.webdriver && /session|crash|unknown error/.test(`${e.webdriver.error} ${e.webdriver.message}`);
        if (!dead || attempt >= 3) throw e;
        this.crashes.push(`${what}: ${e.webdriver.error}${e.webdriver.message ? ` (${e.webdriver.message})` : ''}`);
        await this.quit();
      }
    }
  }

  async quit() {
    const s = this.session;
    this.session = null;
    if (s) await s.quit();
  }
}

async function measure(app, label, pageFn, peerFn, check) {
  const page = [];
  const peer = [];
  const before = app.crashes.length;
  check(await app.run(pageFn, `${label} warm-up`));
  peerFn();
  for (let i = 0; i < RUNS; i++) {
    const r = await app.run(pageFn, `${label} run ${i + 1}`);
    check(r);
    page.push(r.ms);
    peer.push(peerFn());
  }
  const crashes = app.crashes.length - before;
  console.log(`  ${label}: vorel ${page.map((x) => fmt(x)).join(', ')} ms; peer ${peer.map((x) => fmt(x)).join(', ')} ms` +
    (crashes ? `; the app died ${crashes} time(s) and was restarted` : ''));
  return { page: median(page), peer: median(peer), crashes };
}

const canonical = (v) => JSON.stringify(v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).sort()) : v);
function expect(what, got, want) {
  if (canonical(got) !== canonical(want)) throw new Error(`${what}: answered ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
}

async function main() {
  if (ensureDisplay()) return;
  ensureBinary();
  const { startApp } = await import('../tests/e2e/lib/driver.mjs');
  const results = [];
  try {
    console.log(`files bench: ${RUNS} runs each after one warm-up, ${ENTRIES} entries`);
    const root = tempDir('files');
    const gitHome = path.join(root, 'git-home');
    mkdirSync(gitHome);
    const env = gitEnv(gitHome);
    let t = performance.now();
    const filesDir = makeFilesFolder(root);
    const repo = PARTS.includes('c') ? makeRepo(root, env) : null;
    await sleep(1100); // no racily clean index entries for the changes below
    const want = repo && changeRepo(repo);
    console.log(`  data set made in ${fmt((performance.now() - t) / 1000)} s under ${root}`);

    // (a), (b), (d): the files folder is the open repository.
    const files = new App(startApp, [{ id: 'bench-files', name: 'files', path: filesDir }]);
    const many = path.join(filesDir, 'many');
    const gtk = { floor: [], folder: [], file: [] };
    for (let i = 0; i <= RUNS; i++) {
      await files.run(onGtkThread(gtk.floor, (session) => timedInvoke(session, 'is_debug', {}, 'plain')), 'GTK floor');
    }
    if (PARTS.includes('a')) results.push([`(a) open_folder, ${ENTRIES} entries vs ls -f`, await measure(files, '(a)',
      onGtkThread(gtk.folder, (session) => timedInvoke(session, 'open_folder', { folderPath: many }, 'listing')),
      () => timeProcess('ls', ['-f', many]),
      (r) => expect('open_folder entries', r.digest, ENTRIES)), FOLDER_TARGET]);
    const big = path.join(filesDir, 'big10.txt');
    if (PARTS.includes('b')) results.push(['(b) get_file_content, 10 MiB vs cat', await measure(files, '(b)',
      onGtkThread(gtk.file, (session) => timedInvoke(session, 'get_file_content', { filePath: big }, 'text')),
      () => timeProcess('cat', [big]),
      (r) => expect('get_file_content length', r.digest, 10 * MiB)), FILE_TARGET]);

    // (d) through the files panel, in a fresh window.
    await files.quit();
    let editor = null;
    try {
      if (!PARTS.includes('d')) throw new Error('not asked for (BENCH_PARTS)');
      const shown = [];
      const scrolled = [];
      const before = files.crashes.length;
      for (let i = 1; i <= RUNS + 1; i++) {
        const name = `open5-${i}.txt`;
        const r = await files.run(async (session) => {
          if (!(await session.exists('[data-testid="files-panel"]'))) await session.click(await session.find('[data-testid="rail-files"]'));
          await session.find(`[data-testid="file-${name}"]`, { timeout: 15000 });
          return session.execAsync(OPEN_IN_EDITOR, `file-${name}`, name);
        }, `(d) ${name}`);
        if (r.err) throw new Error(r.err);
        if (i > 1) { shown.push(r.shown); scrolled.push(r.scrolled); } // the first is the warm-up
      }
      const five = path.join(filesDir, 'open5-1.txt');
      const read = [];
      for (let i = 0; i < RUNS; i++) read.push((await files.run((session) => timedInvoke(session, 'get_file_content', { filePath: five }, 'text'), '(d) read')).ms);
      editor = { shown: median(shown), scrolled: median(scrolled), read: median(read), crashes: files.crashes.length - before };
      console.log(`  (d): shown ${shown.map((x) => fmt(x)).join(', ')} ms; scrolled and drawn ${scrolled.map((x) => fmt(x)).join(', ')} ms` +
        (editor.crashes ? `; the app died ${editor.crashes} time(s) and was restarted` : ''));
    } catch (e) {
      editor = { skipped: e.message };
      console.log(`  (d) skipped: ${e.message}`);
    }
    await files.quit();

    // (c): the page opens a small folder at start; the big repository is only summarised.
    const repoApp = new App(startApp, []);
    if (PARTS.includes('c')) {
    const decoy = path.join(root, 'empty');
    mkdirSync(decoy);
    repoApp.entries = [
      { id: 'bench-empty', name: 'empty', path: decoy },
      { id: 'bench-repo', name: 'repo', path: repo },
    ];
    results.push(['(c) workspace_repo_summary vs git status + rev-list', await measure(repoApp, '(c)',
      (session) => timedInvoke(session, 'workspace_repo_summary', { id: 'bench-repo' }, 'summary'),
      () => {
        const status = timeProcess('git', ['status', '--porcelain'], { cwd: repo, env });
        return status + timeProcess('git', ['rev-list', '--left-right', '--count', '@{u}...HEAD'], { cwd: repo, env });
      },
      (r) => expect('summary', r.digest, want)), STATUS_TARGET]);
    await repoApp.quit();
    }

    console.log(`\nMedians of ${RUNS} (ms; page side timed in the page, peers as processes)`);
    table([
      ['', 'vorel', 'peer', 'ratio'],
      ...results.map(([label, m, target]) => [label, fmt(m.page), fmt(m.peer), ratioText(m.page, m.peer, target)]),
    ]);
    const crashes = [...files.crashes, ...repoApp.crashes];
    if (crashes.length) {
      console.log(`\nThe application died ${crashes.length} time(s) during the runs (restarted each time):`);
      for (const c of crashes) console.log(`  ${c}`);
    }
    // The first of each list is the warm-up.
    const gtkMs = (list) => fmt(median(list.slice(1)));
    console.log(`GTK-thread CPU during the call (median ms; goal 20): open_folder ${gtkMs(gtk.folder)}, ` +
      `get_file_content 10 MiB ${gtkMs(gtk.file)}; is_debug (floor) ${gtkMs(gtk.floor)}`);
    if (editor.skipped) console.log(`(d) 5 MiB file in the editor: skipped (${editor.skipped})`);
    else {
      console.log(`(d) 5 MiB file in the editor (median ms): shown ${fmt(editor.shown)}, scrolled to the middle and drawn ${fmt(editor.scrolled)}; ` +
        `its get_file_content alone ${fmt(editor.read)} (editor / read ${ratioText(editor.shown, editor.read)})`);
    }
  } finally {
    await cleanup();
  }
}

runBench(main);
