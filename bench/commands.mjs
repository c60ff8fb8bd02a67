// Command round trip from the page through the bridge: 1,000 sequential calls
// of a trivial command (p50, p99) and 1,000 concurrent calls (none lost),
// against an in-page `await Promise.resolve()` loop as the floor; the same while
// 200 folder-dialog tasks wait (and how long workspace_list and write_file take
// then); and the longest stall of the page's frames while a 10 MiB write_file
// message is taken in.
//
// With VOREL_BASELINE_BIN set to a build of an earlier commit, every figure is
// also taken from that build in the same run and the ratios are printed.
//
//   node bench/commands.mjs           (starts its own Xvfb when DISPLAY is unset)
import { setTimeout as sleep } from 'node:timers/promises';

import { spawnSync } from 'node:child_process';

import { USER_LAUNCH, atExit, benchHome, cleanup, ensureBinary, ensureDisplay, fmt, ratioText, table, runBench } from './lib.mjs';

const N = Number(process.env.BENCH_CALLS || 1000);
const P99_TARGET_MS = 2;

// Runs in the page. Times each call with performance.now(); answers the raw
// samples so that the percentiles are computed the same way for both.
// performance.now() in this web view steps by whole milliseconds, too coarse
// for sub-millisecond calls. The calls are therefore chained from one clock
// edge: after each call the page spins to the next edge counting loop turns,
// which, at the calibrated turns per millisecond, give the fraction of the last
// millisecond; the next call starts right on that edge. The floor is timed the
// same way. As a cross-check, the same calls back to back on the bare 1 ms
// clock bound the share of calls of 2 ms or more.
const PAGE_SCRIPT = `
const [n, done] = arguments;
const invoke = window.__VOREL__.invoke;
const spin = () => { const a = performance.now(); let k = 0, t; while ((t = performance.now()) === a) k++; return [t, k]; };
(async () => {
  // Clock step and loop turns per step, from 200 whole steps after 200 to warm the loop up.
  for (let i = 0; i < 200; i++) spin();
  const turns = [];
  let step = Infinity;
  for (let i = 0; i < 200; i++) {
    const a = performance.now();
    const [t, k] = spin();
    turns.push(k);
    step = Math.min(step, t - a);
  }
  turns.sort((x, y) => x - y);
  const perStep = turns[turns.length >> 1];
  const spread = (turns[Math.floor(turns.length * 0.9)] - turns[Math.floor(turns.length * 0.1)]) / perStep;
  // n calls of fn chained from clock edges; answers each call's time.
  const chain = async (fn) => {
    const out = [];
    let start = spin()[0];
    for (let i = 0; i < n; i++) {
      await fn();
      const [t, k] = spin();
      out.push(t - start - step * Math.min(1, k / perStep));
      start = t;
    }
    return out;
  };
  const call = () => invoke('is_debug', {});
  // The floor: one await of a resolved promise, as a mean over many, and timed
  // like the calls (which shows the timing method's own noise).
  const f0 = performance.now();
  for (let i = 0; i < n * 100; i++) await Promise.resolve();
  const floorMean = (performance.now() - f0) / (n * 100);
  const floor = await chain(() => Promise.resolve());
  await chain(call); // warm-up
  const seq = await chain(call);
  // Back to back on the bare clock: the plain mean, and bounds on slow calls.
  const bare = [];
  let last = performance.now();
  const t0 = last;
  for (let i = 0; i < n; i++) {
    await call();
    const t = performance.now();
    bare.push(t - last);
    last = t;
  }
  const seqTotal = last - t0;
  const surelySlow = bare.filter((d) => d >= 3).length;
  const maybeSlow = bare.filter((d) => d >= 2).length;
  const c0 = performance.now();
  const settled = await Promise.allSettled(Array.from({ length: n }, call));
  const concTotal = performance.now() - c0;
  const answered = settled.filter((s) => s.status === 'fulfilled' && typeof s.value === 'boolean').length;
  const rejected = settled.filter((s) => s.status === 'rejected').map((s) => String(s.reason?.message ?? s.reason));
  done({ step, perStep, spread, floorMean, floor, seq, seqTotal, surelySlow, maybeSlow, concTotal, answered,
    rejected: rejected.slice(0, 3), rejectedCount: rejected.length });
})().catch((e) => done({ error: String(e && e.stack || e) }));`;

function pct(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

// While 200 workspace_link_folder calls wait on the folder dialog: a task and a
// synchronous command, each timed alone (gives up after 5 s).
const WAITING_SCRIPT = `
const done = arguments[arguments.length - 1];
const invoke = window.__VOREL__.invoke;
(async () => {
  await invoke('workspace_set_profile', { key: 'local' });
  for (let i = 0; i < 200; i++) invoke('workspace_link_folder', {}).catch(() => {});
  await new Promise((r) => setTimeout(r, 1000));
  const timed = async (name, args) => {
    const t0 = performance.now();
    const r = await Promise.race([invoke(name, args).then(() => 'ok', () => 'err'),
      new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
    return r === 'timeout' ? null : performance.now() - t0;
  };
  done({ list: await timed('workspace_list', {}), write: await timed('write_file', { filePath: '/tmp/vorel-bench-none', content: 'x' }) });
})().catch((e) => done({ error: String(e && e.stack || e) }));`;

// The longest gap between the page's animation frames while one 10 MiB
// write_file message is sent and answered (the window cannot draw while its
// thread is busy), and the same gap measured idle for as long.
const STALL_SCRIPT = `
const done = arguments[arguments.length - 1];
const invoke = window.__VOREL__.invoke;
const watch = () => { let last = performance.now(), worst = 0, on = true;
  const tick = (t) => { worst = Math.max(worst, t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  return () => { on = false; return worst; }; };
(async () => {
  const content = 'x'.repeat(10 * 1024 * 1024);
  const out = [];
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 300));
    const stop = watch();
    const t0 = performance.now();
    await invoke('write_file', { filePath: '/tmp/vorel-bench-none', content }).catch(() => {});
    const took = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const stall = stop();
    const idle = watch();
    await new Promise((r) => setTimeout(r, took));
    out.push({ stall, took, idle: idle() });
  }
  done(out);
})().catch((e) => done({ error: String(e && e.stack || e) }));`;

// Measures one build; prints its figures as one JSON line.
async function measureOne() {
  const { startApp } = await import('../tests/e2e/lib/driver.mjs');
  const result = {};
  for (const phase of ['idle', 'waiting', 'stall']) {
    const session = await startApp({ home: benchHome(), launch: USER_LAUNCH });
    try {
      // Let start-up work (splash, workspace listing) finish first.
      await session.waitFor(() => session.exec('return !document.querySelector(".splash") && !!document.querySelector("[data-testid=rail-workspace]");'), { timeout: 30000 });
      await sleep(2000); // the page keeps settling for a moment after the splash leaves
      if (phase === 'idle') result.idle = await session.execAsync(PAGE_SCRIPT, N);
      if (phase === 'waiting') {
        result.waitingTimes = await session.execAsync(WAITING_SCRIPT);
        result.waiting = await session.execAsync(PAGE_SCRIPT, N);
      }
      if (phase === 'stall') result.stall = await session.execAsync(STALL_SCRIPT);
    } finally {
      await session.quit();
    }
  }
  for (const v of Object.values(result)) if (v && v.error) throw new Error(`page: ${v.error}`);
  console.log(JSON.stringify(result));
}

function runFor(bin) {
  const r = spawnSync(process.execPath, [process.argv[1], '--one'], {
    env: { ...process.env, VOREL_BIN: bin }, encoding: 'utf8', maxBuffer: 64 << 20, timeout: 600000,
  });
  if (r.status !== 0) throw new Error(`measuring ${bin} failed: ${r.stderr.slice(-2000)}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };

async function main() {
  if (process.argv.includes('--one')) return measureOne();
  if (ensureDisplay()) return;
  ensureBinary();
  const builds = [['this build', process.env.VOREL_BIN || 'build/vorel']];
  if (process.env.VOREL_BASELINE_BIN) builds.push(['baseline', process.env.VOREL_BASELINE_BIN]);
  const res = builds.map(([name, bin]) => ({ name, r: runFor(bin) }));
  const [ours, base] = [res[0].r, res[1]?.r];
  const { idle } = ours;
  console.log(`commands bench: ${N} calls of is_debug from the page; performance.now() step ${fmt(idle.step * 1000, 0)} us, ` +
    `${idle.perStep} loop turns per step (p10-p90 spread ${fmt(idle.spread * 100, 0)}%), sub-step times interpolated` +
    (base ? `; baseline: ${process.env.VOREL_BASELINE_BIN}` : ''));
  const col = (f) => (base ? [fmt(f(ours), 3), fmt(f(base), 3), ratioText(f(ours), f(base))] : [fmt(f(ours), 3)]);
  const head = base ? ['', 'this build', 'baseline', 'ratio'] : ['', 'this build'];
  const miss = (x) => (x == null ? NaN : x);
  console.log(`\nRound trips of is_debug (ms); floor: await Promise.resolve() ${fmt(idle.floorMean, 4)} ms`);
  table([
    head,
    ['mean, back to back', ...col((r) => r.idle.seqTotal / N)],
    ['p50', ...col((r) => pct(r.idle.seq, 50))],
    ['p99', ...col((r) => pct(r.idle.seq, 99))],
    [`${N} concurrent, total`, ...col((r) => r.idle.concTotal)],
    ['p50 while 200 dialog tasks wait', ...col((r) => pct(r.waiting.seq, 50))],
    ['p99 while 200 dialog tasks wait', ...col((r) => pct(r.waiting.seq, 99))],
    [`${N} concurrent while they wait, total`, ...col((r) => r.waiting.concTotal)],
    ['workspace_list while they wait (n/a: no answer in 5 s)', ...col((r) => miss(r.waitingTimes.list))],
    ['write_file while they wait (n/a: no answer in 5 s)', ...col((r) => miss(r.waitingTimes.write))],
    ['10 MiB write_file: longest frame gap, median of 5', ...col((r) => median(r.stall.map((x) => x.stall)))],
    ['10 MiB write_file: round trip, median of 5', ...col((r) => median(r.stall.map((x) => x.took)))],
    ['idle: longest frame gap over as long, median of 5', ...col((r) => median(r.stall.map((x) => x.idle)))],
  ]);
  const p99 = pct(idle.seq, 99);
  console.log(`p99 target < ${P99_TARGET_MS} ms: ${p99 < P99_TARGET_MS ? 'met' : 'MISSED'}`);
  for (const { name, r } of res) {
    for (const phase of ['idle', 'waiting']) {
      const x = r[phase];
      console.log(`${name}, ${phase}: answered ${x.answered}/${N} concurrent calls, rejected ${x.rejectedCount}` +
        `${x.rejected.length ? ` (${x.rejected.join('; ')})` : ''}`);
      if (x.answered !== N) process.exitCode = 1;
    }
  }
}

runBench(main);
