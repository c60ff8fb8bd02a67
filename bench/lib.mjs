// Shared helpers of the benchmarks: a display, temporary folders that are
// always removed, process trees, statistics and the table printout.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeHome } from '../tests/e2e/lib/driver.mjs';

export const BENCH = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(BENCH, '..');
export const BIN = process.env.VOREL_BIN || path.join(ROOT, 'build/vorel');
export const BUILD = path.dirname(BIN);
export const TOOLS = path.join(BUILD, 'bench-tools');
export const IDENTIFIER = 'com.brelmont.vorel';

// Re-runs this script under a private Xvfb when no display is set, in a
// process group of its own to which signals are passed on. Answers true when
// the caller should stop (the child runs the benchmark).
let forwarding = false;
export function ensureDisplay() {
  if (process.env.DISPLAY) return false;
  forwarding = true;
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    detached: true,
  });
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(sig, () => { try { process.kill(-child.pid, sig); } catch { /* gone */ } });
  }
  child.on('exit', (code) => process.exit(code ?? 1));
  return true;
}

export function ensureBinary() {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: run bench/run-all.sh or build it first`);
}

// Everything to undo at exit, newest first; also on Ctrl-C and SIGTERM.
const cleanups = [];
export function atExit(fn) { cleanups.push(fn); }
let cleaning = null;
export function cleanup() {
  cleaning ??= (async () => {
    while (cleanups.length) {
      const fn = cleanups.pop();
      try { await fn(); } catch (e) { console.error(`cleanup: ${e.message}`); }
    }
  })();
  return cleaning;
}
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => { if (!forwarding) cleanup().finally(() => process.exit(130)); });
}

export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), `vorel-bench-${prefix}-`));
  atExit(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Benchmarks start the window as a user does: with the caller's environment, not the
// test harness's rasteriser and compositing settings (which its screenshots need, and
// which add memory no user sees). Pass to the harness's startApp.
export const USER_LAUNCH = 'user';

// A temporary HOME with XDG folders (the end-to-end harness's, removed at exit).
export function benchHome() {
  return makeHome();
}

// Runs a benchmark's main function; every started process and folder is cleaned up.
export function runBench(main) {
  main()
    .catch((e) => {
      console.error(e.stack || e.message);
      process.exitCode = 1;
    })
    .finally(cleanup);
}

// Pre-writes the local profile's registry with linked entries {id, name, path}.
// The first entry carries the latest time, so the page opens it at start.
export function writeRegistry(home, entries) {
  const dir = path.join(home.XDG_DATA_HOME, IDENTIFIER, 'profiles', 'local');
  mkdirSync(dir, { recursive: true });
  const base = Date.parse('2024-01-01T00:00:00Z');
  const repos = entries.map((e, i) => {
    const at = new Date(base - i * 60000).toISOString().replace('Z', '+00:00');
    return {
      id: e.id,
      name: e.name,
      location: { kind: 'linked', path: e.path, bookmark: null },
      remote: null,
      added_at: at,
      last_opened_at: at,
    };
  });
  writeFileSync(path.join(dir, 'workspace.json'), JSON.stringify({ repos }, null, 2));
}

// Compiles the small C helpers into build/bench-tools when they are older than their source.
// extra: more arguments for the compiler; rebuild: build even when the tool is newer than its source.
export function buildTool(name, pkgs, { source = name, extra = [], rebuild = false } = {}) {
  const src = path.join(BENCH, `${source}.c`);
  const out = path.join(TOOLS, name);
  if (!rebuild && existsSync(out) && statSync(out).mtimeMs >= statSync(src).mtimeMs) return out;
  mkdirSync(TOOLS, { recursive: true });
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', ...pkgs], { encoding: 'utf8' });
  if (flags.status !== 0) throw new Error(`pkg-config ${pkgs.join(' ')}: ${flags.stderr}`);
  const cc = spawnSync('cc', ['-O2', '-o', out, src, ...flags.stdout.trim().split(/\s+/), ...extra], { stdio: 'inherit' });
  if (cc.status !== 0) throw new Error(`cc ${source}.c failed`);
  return out;
}

// Process tree and proportional memory.
export function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch { return -1; }
}
export function descendants(pid) {
  const all = readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
  const out = [];
  let frontier = [pid];
  while (frontier.length) {
    const next = all.filter((p) => frontier.includes(parentOf(p)));
    out.push(...next);
    frontier = next;
  }
  return out;
}
export function commName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}
export function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

export function anonKiB(pid) {
  try {
    const m = /^Anonymous:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

// Timing a process from Node: wall milliseconds.
export function timeProcess(cmd, args, opts = {}) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 1 << 30, ...opts });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} exited ${r.status}: ${r.stderr}`);
  return ms;
}

// Statistics.
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
export function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}
export const fmt = (x, d = 1) => (x == null || Number.isNaN(x) ? 'n/a' : x.toFixed(d));
export function ratioText(ours, peer, target) {
  if (!(peer > 0)) return 'n/a';
  const r = ours / peer;
  const verdict = target == null ? '' : r <= target ? `  (target <= ${target}x: met)` : `  (target <= ${target}x: MISSED)`;
  return `${r.toFixed(2)}x${verdict}`;
}

// Prints rows of cells as an aligned table.
export function table(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  for (const r of rows) console.log(r.map((cell, c) => String(cell).padEnd(widths[c])).join('  ').trimEnd());
}

export function spawnQuiet(cmd, args, opts = {}) {
  return spawn(cmd, args, { stdio: ['pipe', 'pipe', 'ignore'], ...opts });
}
