// Command round trip from the page through the bridge: 1,000 sequential calls
// of a trivial command (p50, p99) and 1,000 concurrent calls (none lost),
// against an in-page `await Promise.resolve()` loop as the floor.
//
//   node bench/commands.mjs           (starts its own Xvfb when DISPLAY is unset)
import { setTimeout as sleep } from 'node:timers/promises';

import { APP_ENV, atExit, benchHome, cleanup, ensureBinary, ensureDisplay, fmt, ratioText, table, runBench } from './lib.mjs';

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

async function main() {
  if (ensureDisplay()) return;
  ensureBinary();
  const { startApp } = await import('../tests/e2e/lib/driver.mjs');
  try {
    const session = await startApp({ home: benchHome(), env: APP_ENV });
    atExit(() => session.quit());
    // Let start-up work (splash, workspace listing) finish first.
    await session.waitFor(() => session.exec('return !document.querySelector(".splash") && !!document.querySelector("[data-testid=rail-workspace]");'), { timeout: 30000 });
    await sleep(2000); // the page keeps settling for a moment after the splash leaves
    const r = await session.execAsync(PAGE_SCRIPT, N);
    if (r.error) throw new Error(`page: ${r.error}`);
    const p50 = pct(r.seq, 50), p99 = pct(r.seq, 99), f50 = pct(r.floor, 50), f99 = pct(r.floor, 99);
    console.log(`commands bench: ${N} calls of is_debug from the page; performance.now() step ${fmt(r.step * 1000, 0)} us, ` +
      `${r.perStep} loop turns per step (p10-p90 spread ${fmt(r.spread * 100, 0)}%), sub-step times interpolated`);
    const mean = r.seqTotal / N;
    console.log(`\nSequential round trip (ms)`);
    table([
      ['', 'is_debug', 'floor: await Promise.resolve()', 'ratio'],
      ['mean, back to back', fmt(mean, 4), fmt(r.floorMean, 4), ratioText(mean, r.floorMean)],
      ['p50', fmt(p50, 3), fmt(r.floorMean, 4), ratioText(p50, r.floorMean)],
      ['p99', fmt(p99, 3), '', ''],
      ['max', fmt(Math.max(...r.seq), 3), '', ''],
      ['timing noise (floor timed per call) p50 / p99', '', `${fmt(f50, 3)} / ${fmt(f99, 3)}`, ''],
    ]);
    const over = r.seq.filter((x) => x >= P99_TARGET_MS).length;
    console.log(`p99 target < ${P99_TARGET_MS} ms: ${p99 < P99_TARGET_MS ? 'met' : 'MISSED'} (${over} of ${N} calls took ${P99_TARGET_MS} ms or more; ` +
      `back to back on the bare 1 ms clock, between ${r.surelySlow} and ${r.maybeSlow} did)`);
    console.log(`\nConcurrent: ${N} calls in one Promise.all took ${fmt(r.concTotal, 1)} ms (${fmt((N / r.concTotal) * 1000, 0)} calls/s); ` +
      `answered ${r.answered}/${N}, rejected ${r.rejectedCount}${r.rejected.length ? ` (${r.rejected.join('; ')})` : ''}`);
    console.log(r.answered === N ? 'none lost: ok' : 'LOST ANSWERS');
    if (r.answered !== N) process.exitCode = 1;
  } finally {
    await cleanup();
  }
}

runBench(main);
