// Start-up: launch to first paint and proportional memory of build/vorel
// against a bare WebKitGTK window with an empty page (the floor of this stack),
// once with WebKit's default settings and once with the compositing policy the
// application picks here, so the page's own cost stays visible, and against the
// stack's own floor (that window linked against the application's libraries,
// showing a page of React alone); the web
// process's anonymous memory split into empty page, style sheet, the page's
// elements without their scripts, and the scripts; launch until the frame is
// interactive, and the JavaScript bundle sizes.
//
//   node bench/startup.mjs            (starts its own Xvfb when DISPLAY is unset)
//   BENCH_RUNS=5 BENCH_SETTLE_MS=4000 node bench/startup.mjs
//   BENCH_CORES=6,7 BENCH_SPINNERS=1 node bench/startup.mjs
//                                     (a reproducible load: every measured program
//                                     runs on these cores beside that many busy
//                                     loops per core)
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { brotliCompressSync, constants as zc } from 'node:zlib';

import {
  USER_LAUNCH, BENCH, BIN, BUILD, ROOT, anonKiB, atExit, benchHome, buildTool, cleanup, commName, descendants, ensureBinary, ensureDisplay, fmt, median,
  pssKiB, ratioText, spawnQuiet, table, tempDir, runBench } from './lib.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 4000);
const PAINT_TARGET = 1.10;
const PSS_TARGET = 1.15;
const CORES = process.env.BENCH_CORES || '';
const SPINNERS = Number(process.env.BENCH_SPINNERS || 0);

// The load: busy loops pinned to each of the chosen cores, for the launches only
// (ended by stopLoad, or at exit).
const spinners = [];
function startLoad() {
  if (!CORES) return 'none (no BENCH_CORES)';
  for (const core of CORES.split(',')) {
    for (let i = 0; i < SPINNERS; i++) {
      const spin = spawn('taskset', ['-c', core, 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' });
      spinners.push(spin);
      atExit(() => { if (spin.exitCode === null && spin.signalCode === null) spin.kill('SIGKILL'); });
    }
  }
  return `every program on cores ${CORES}, ${SPINNERS} busy loop(s) per core`;
}
function stopLoad() {
  for (const spin of spinners.splice(0)) if (spin.exitCode === null && spin.signalCode === null) spin.kill('SIGKILL');
}
// A build of an earlier commit, measured in the same interleaved runs.
const BASELINE = process.env.VOREL_BASELINE_BIN || '';
// Only these targets (comma-separated names, e.g. "vorel,baseline"); all by default. With
// a choice, only the launches are measured (no splash timing, no bundle sizes).
const ONLY = process.env.BENCH_TARGETS ? process.env.BENCH_TARGETS.split(',') : null;

// One launch under the paint observer: times, then memory once settled. A
// page that is not one dark background (memoryOnly) is measured 3 s after it maps.
async function launch(watch, program, args, { memoryOnly = false } = {}, attempt = 1) {
  const home = benchHome();
  const timeout = memoryOnly ? '3000' : '30000';
  const command = CORES ? ['taskset', '-c', CORES, program] : [program];
  const child = spawnQuiet(watch, ['--timeout', timeout, '--', ...command, ...args], { env: { ...process.env, ...home } });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  atExit(async () => { if (child.exitCode === null) { child.stdin.end(); await exited; } });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve) => {
    lines.once('line', resolve);
    child.once('exit', (code) => resolve(code));
  });
  if (typeof first === 'number' || first === null) {
    // The observer could not reach the X server (seen now and then on a loaded
    // machine): the program never started, so the launch is simply made again.
    if (first === 2 && attempt < 3) {
      console.log(`  (the observer could not start ${path.basename(program)}; launching it again)`);
      return launch(watch, program, args, { memoryOnly }, attempt + 1);
    }
    throw new Error(`observer ended without an answer for ${program}`);
  }
  const r = JSON.parse(first);
  if (r.paint_ms == null && !(memoryOnly && r.map_ms != null)) {
    child.stdin.end();
    await exited;
    throw new Error(`${path.basename(program)}: no first paint within 30 s (map ${r.map_ms})`);
  }
  await sleep(SETTLE_MS);
  const pids = [r.pid, ...descendants(r.pid)];
  const byName = {};
  const anonByName = {};
  let total = 0;
  let webAnon = 0;
  for (const pid of pids) {
    const kib = pssKiB(pid);
    total += kib;
    const name = pid === r.pid ? 'ui' : commName(pid);
    byName[name] = (byName[name] || 0) + kib;
    const anon = anonKiB(pid);
    anonByName[name] = (anonByName[name] || 0) + anon;
    if (name.startsWith('WebKitWebProces')) webAnon += anon;
  }
  child.stdin.end();
  await exited;
  return { map: r.map_ms, paint: r.paint_ms, page: r.paint_ms == null ? null : r.paint_ms - r.map_ms, pssMiB: total / 1024, webAnonMiB: webAnon / 1024, procs: pids.length, byName, anonByName };
}

// The policy the application picks here (the same rule as the window's): never
// without a GPU render node, WebKit's default with one, the variable above both.
function appPolicy() {
  const set = process.env.VOREL_HARDWARE_ACCELERATION;
  if (['never', 'always', 'on-demand'].includes(set)) return set;
  let node = false;
  try { node = readdirSync('/dev/dri').some((n) => n.startsWith('renderD')); } catch { /* no /dev/dri */ }
  return node ? null : 'never';
}

// A page for the floor that loads the application's built style sheet and
// nothing else: the floor's memory with it, less the bare floor's, is what the
// style sheet costs the web process.
function styleOnlyPage() {
  const dist = path.join(BUILD, 'frontend-dist');
  const html = readFileSync(path.join(dist, 'index.html'), 'utf8');
  const css = [...html.matchAll(/href="\/assets\/([^"]+\.css)"/g)].map((m) => m[1]);
  const dir = tempDir('style');
  const links = css.map((f) => `<link rel="stylesheet" href="${pathToFileURL(path.join(dist, 'assets', f))}">`).join('');
  const file = path.join(dir, 'style.html');
  writeFileSync(file, `<!doctype html><html style="background:#15171a"><head>${links}</head><body></body></html>`);
  return pathToFileURL(file).href;
}

// The application's page as it stands once the splash has gone, with its
// scripts taken out and its style sheet linked from the build: the floor's
// memory with it, less floor-css, is what the page's elements cost (layout,
// text and fonts, images) without the scripts that made them.
async function elementsOnlyPage() {
  const { startApp } = await import('../tests/e2e/lib/driver.mjs');
  const session = await startApp({ home: benchHome(), launch: USER_LAUNCH });
  atExit(() => session.quit());
  await session.waitFor(() => session.exec(`return document.querySelector('[data-testid="rail-workspace"]') && !document.querySelector('.splash');`),
    { timeout: 30000, interval: 50 });
  await sleep(500);
  const html = await session.exec('return document.documentElement.outerHTML;');
  await session.quit();
  const assets = pathToFileURL(path.join(BUILD, 'frontend-dist', 'assets')).href;
  // A file page may not load a "crossorigin" style sheet from a file address.
  const page = html.replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, '').replace(/ crossorigin(="[^"]*")?/g, '')
    .replaceAll('href="/assets/', `href="${assets}/`);
  const file = path.join(tempDir('elements'), 'elements.html');
  writeFileSync(file, `<!doctype html>${page}`);
  return pathToFileURL(file).href;
}

// The stack's own floor: the bare window linked against every library the
// application's binary loads (nothing of them called), showing a page of React
// alone (bench/stack-floor-page.jsx, built here for production). Its memory over
// the bare window is what the decided stack costs before any of the
// application's own code, style sheet or messages.
function stackFloor(policy) {
  const needed = spawnSync('readelf', ['-d', BIN], { encoding: 'utf8' });
  if (needed.status !== 0) throw new Error(`readelf -d ${BIN}: ${needed.stderr}`);
  const libs = [...needed.stdout.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => `-l:${m[1]}`);
  const floor = buildTool('floor-stack', ['webkit2gtk-4.1'], { source: 'floor', extra: ['-Wl,--no-as-needed', ...libs], rebuild: true });
  const dir = tempDir('stack');
  const frontend = path.join(ROOT, 'frontend');
  const script = path.join(dir, 'page.js');
  const esbuild = spawnSync(path.join(frontend, 'node_modules', '.bin', 'esbuild'),
    [path.join(BENCH, 'stack-floor-page.jsx'), '--bundle', '--minify', '--format=iife', '--jsx=automatic',
      '--define:process.env.NODE_ENV="production"', `--outfile=${script}`, '--log-level=warning'],
    { encoding: 'utf8', env: { ...process.env, NODE_PATH: path.join(frontend, 'node_modules') } });
  if (esbuild.status !== 0) throw new Error(`esbuild stack-floor-page.jsx: ${esbuild.stderr}`);
  const page = path.join(dir, 'page.html');
  // A classic script: a file page may not load a module script.
  writeFileSync(page, '<!doctype html><html style="background:#15171a"><body><div id="root"></div><script src="page.js"></script></body></html>');
  return [floor, [policy ?? '', pathToFileURL(page).href]];
}

async function paintAndMemory() {
  const watch = buildTool('paintwatch', ['x11']);
  const floor = buildTool('floor', ['webkit2gtk-4.1']);
  const policy = appPolicy();
  const same = policy ?? 'default';
  const all = {
    vorel: () => [BIN, []],
    ...(BASELINE ? { baseline: () => [BASELINE, []] } : {}),
    floor: () => [floor, []],
    [`floor-${same}`]: () => [floor, [policy ?? '']],
    'floor-stack': () => stackFloor(policy),
    'floor-css': () => [floor, [policy ?? '', styleOnlyPage()]],
    'floor-elements': async () => [floor, [policy ?? '', await elementsOnlyPage()], { memoryOnly: true }],
  };
  const targets = {};
  for (const [name, make] of Object.entries(all)) if (!ONLY || ONLY.includes(name)) targets[name] = await make();
  const names = Object.keys(targets);
  const results = Object.fromEntries(names.map((n) => [n, []]));
  console.log(`application's compositing policy here: ${same}; load: ${startLoad()}`);
  // One unmeasured launch of each warms the file cache.
  for (const [name, [prog, args, how]] of Object.entries(targets)) await launch(watch, prog, args, how).catch((e) => { throw new Error(`${name}: ${e.message}`); });
  for (let i = 0; i < RUNS; i++) {
    const order = i % 2 ? [...names].reverse() : names;
    for (const name of order) {
      const [prog, args, how] = targets[name];
      const r = await launch(watch, prog, args, how);
      results[name].push(r);
      console.log(`  run ${i + 1} ${name.padEnd(14)} map ${fmt(r.map)} ms, first paint ${fmt(r.paint)} ms, PSS ${fmt(r.pssMiB)} MiB, web process anonymous ${fmt(r.webAnonMiB)} MiB (${r.procs} processes)`);
    }
  }
  stopLoad();
  const med = (name, key) => median(results[name].map((r) => r[key]));
  const peers = names.filter((n) => n === 'baseline' || n === 'floor' || n === `floor-${same}` || n === 'floor-stack');
  console.log(`\nLaunch to first paint and PSS (median of ${RUNS}; PSS ${SETTLE_MS} ms after first paint, UI + network + web processes)`);
  if (names.includes('vorel')) {
    const row = (label, key, target) => [label, fmt(med('vorel', key)), ...peers.map((f) => fmt(med(f, key))),
      ...peers.map((f) => ratioText(med('vorel', key), med(f, key), f === 'baseline' || f === 'floor-stack' ? undefined : target))];
    table([
      ['', 'vorel', ...peers, ...peers.map((f) => `vs ${f}`)],
      row('window mapped (ms)', 'map'),
      row('first paint (ms)', 'paint', PAINT_TARGET),
      row('map to first paint (ms)', 'page'),
      row('PSS total (MiB)', 'pssMiB', PSS_TARGET),
    ]);
  }
  if (names.includes('floor-stack') && names.includes(`floor-${same}`)) {
    console.log(`\nThe stack's own floor (libraries and React alone) against floor-${same}: PSS ` +
      `${ratioText(med('floor-stack', 'pssMiB'), med(`floor-${same}`, 'pssMiB'), PSS_TARGET)}`);
  }
  const procs = [...new Set(names.flatMap((n) => results[n].flatMap((r) => Object.keys(r.byName))))];
  const byProcess = (title, key) => {
    console.log(`\n${title} (median MiB)`);
    table([
      ['process', ...names],
      ...procs.map((p) => [p, ...names.map((t) => fmt(median(results[t].map((r) => (r[key][p] || 0) / 1024))))]),
    ]);
  };
  byProcess('PSS by process', 'byName');
  byProcess('Anonymous memory by process', 'anonByName');
  const parts = ['vorel', `floor-${same}`, 'floor-css', 'floor-elements'];
  if (!parts.every((n) => names.includes(n))) return;
  const empty = med(`floor-${same}`, 'webAnonMiB');
  const withCss = med('floor-css', 'webAnonMiB');
  const elements = med('floor-elements', 'webAnonMiB');
  const app = med('vorel', 'webAnonMiB');
  console.log(`\nWeb process anonymous memory, split (median MiB, policy ${same})`);
  table([
    ['part', 'MiB', 'measured as'],
    ['empty page', fmt(empty), `floor-${same}`],
    ['style sheet', fmt(withCss - empty), 'floor-css less the empty page'],
    ['the page\'s elements (layout, text, images)', fmt(elements - withCss), 'floor-elements less floor-css'],
    ['scripts (their heap, code and what they draw)', fmt(app - elements), 'vorel less floor-elements'],
    ['total', fmt(app), 'vorel'],
  ]);
}

// Launch until the splash is gone, driven through WebKitWebDriver.
async function interactive() {
  const { startApp } = await import('../tests/e2e/lib/driver.mjs');
  const wall = [];
  const inPage = [];
  for (let i = 0; i < RUNS; i++) {
    const home = benchHome();
    const t0 = performance.now();
    const session = await startApp({ home, launch: USER_LAUNCH });
    atExit(() => session.quit());
    const tSession = performance.now() - t0;
    const ready = await session.waitFor(
      () => session.exec(`return document.querySelector('[data-testid="rail-workspace"]') && !document.querySelector('.splash')
        ? performance.now() : null;`),
      { timeout: 30000, interval: 10 },
    );
    const tWall = performance.now() - t0;
    await session.quit();
    wall.push(tWall);
    inPage.push(ready);
    console.log(`  run ${i + 1} session up ${fmt(tSession)} ms, splash gone ${fmt(tWall)} ms after launch, ${fmt(ready)} ms after page navigation start`);
  }
  console.log(`\nLaunch until interactive (splash gone), median of ${RUNS}`);
  table([
    ['', 'ms'],
    ['from launching WebKitWebDriver + app', fmt(median(wall))],
    ['from the page\'s navigation start', fmt(median(inPage))],
  ]);
}

function bundles() {
  const dist = path.join(BUILD, 'frontend-dist');
  const assets = path.join(dist, 'assets');
  const br = (buf) => brotliCompressSync(buf, { params: { [zc.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const html = readFileSync(path.join(dist, 'index.html'), 'utf8');
  const startup = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  const js = readdirSync(assets).filter((f) => f.endsWith('.js'));
  let plain = 0, comp = 0;
  for (const f of js) {
    const buf = readFileSync(path.join(assets, f));
    plain += buf.length;
    comp += br(buf);
  }
  const rows = [['file', 'plain KiB', 'brotli KiB']];
  for (const f of startup) {
    const buf = readFileSync(path.join(assets, f));
    rows.push([`${f} (loaded at start)`, fmt(buf.length / 1024), fmt(br(buf) / 1024)]);
  }
  rows.push([`all ${js.length} scripts`, fmt(plain / 1024), fmt(comp / 1024)]);
  console.log(`\nFront-end bundle (${path.relative(process.cwd(), assets) || assets}, brotli quality 11)`);
  table(rows);
}

async function main() {
  if (ensureDisplay()) return;
  ensureBinary();
  console.log(`startup bench: ${RUNS} runs each, binary ${BIN}`);
  try {
    await paintAndMemory();
    if (!ONLY) {
      await interactive();
      bundles();
    }
  } finally {
    await cleanup();
  }
}

runBench(main);
