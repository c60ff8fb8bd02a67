// The chat window in the real application (WebKitWebDriver, `--automation`, under Xvfb),
// with the built-in agent signed in (Vorel, its credentials file written ahead) and a
// model service fixture on 127.0.0.1 (model_stream.mjs):
//   (a) a reply streamed at 1,000 chunks per second, each chunk stamped with the time the
//       fixture wrote it: the delay until a page listener of `agent_session_update` sees
//       it, p50 and p95 over BENCH_UPDATES chunks per run (goal p95 at most 2 frames,
//       33 ms), the CPU time of the UI and web processes per 1,000 chunks, how busy the
//       web process's main thread is (goal at most 35%), and the script calls that
//       carried the updates per second (at most one a frame)
//                                                      vs  curl -N on the same stream
//   (d) a reply of BENCH_FAST chunks (default 100,000) written as fast as the reader takes
//       them (the fixture waits for the socket to drain, so both readers set their own
//       pace): from the first chunk's write until the page listener has seen the last, and the
//       updates per second (goal within 1.5x of curl's time)
//                                                      vs  curl -N on the same stream
//   (b) memory over one 100,000-chunk reply (BENCH_LONG): the PSS of the application's
//       processes (UI, web, network) each 10,000 chunks, with the delay p95 per stretch,
//       after 10 s at rest, and 20 s after a new conversation replaced the transcript
//       (goal: flat, beside the size of the reply's text)
//   (e) memory over four replies of BENCH_LONG chunks each in one conversation: the PSS
//       summed over every process of the application (smaps_rollup), before the chat,
//       after each reply and 10 s at rest, and 20 s after "New conversation" (goals:
//       growth at most 10x the text the page holds, four replies no worse than one plus
//       their text, back within 30 MiB of the pre-chat figure after the new conversation)
//   (f) bad input from the model, each in a new conversation: 1,000,000 one-byte chunks
//       as fast as the reader takes them, one chunk of just under 8 MiB (the longest
//       line the model client reads), one of 9 MiB (over it: the turn must fail with
//       a clear error), and a stream that stalls after 2,000 chunks until Stop is
//       pressed; while each runs, the page's longest wait for its own thread (a timer
//       every 10 ms, how late it ran) and the longest round trip of a script call
//       from outside, through the UI process, like input (goal: input answered within
//       100 ms), and the PSS growth 10 s after the turn beside the text the page holds
//       (goal as (e): at most 10x, where the page holds half a megabyte or more); a short
//       reply goes first, so that the first case does not carry the first reply's own cost
//   (g) replies of BENCH_BIG_MB MiB (default 10) of lines of one kind at 256 KB/s: log
//       lines that start with a date, the rows of one 20-column table, a list a thousand
//       levels deep; each measured as (f) is (the turn's time, the page thread's
//       longest wait, the longest round trip, the PSS growth beside the page's text)
//       (goals: within 1.5x of the control's time, input answered within 100 ms,
//       growth at most 10x the text)
//                                                      vs  the same reply of lines that start with a letter
//   (c) a stored 5,000-update session (the session store's own file format, owned by the
//       signed-in account) opened in the chat window: a click on the chat button, which
//       restores the repository's latest conversation, until its last entry shows, in a
//       freshly started application each run (goal under 1 s)
//                                                      vs  agent-server.mjs's session/load
//       of the same session by the SDK client over stdio, and that load's SDK-agent floor
// Runs are interleaved with their peer; medians and ratios printed, never enforced.
//
//   ninja -C build vorel vorel_stdio_agent && (cd tests/peers && npm ci)
//   node bench/agent-chat.mjs
// The application runs with the user's environment (no software-rasteriser variables).
// Knobs: BENCH_RUNS (default 5), BENCH_UPDATES (default 5000), BENCH_LONG (default 100000),
// BENCH_FAST (default 100000), BENCH_REPLIES (the replies of (e), default 4), BENCH_RATE
// (chunks per second, default 1000), BENCH_BIG_MB (the replies of (g), default 10),
// BENCH_PARTS (default abcdefg), BENCH_LINES (the kinds of (g) beside the control, default
// digit,table,list), VOREL_BIN.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

import { EMAIL, MODEL, agentEnv, signedInDataDir, writeStoredSession } from './agent_load.mjs';
import { serverLoadRuns } from './agent-server.mjs';
import {
  USER_LAUNCH, BENCH, atExit, benchHome, commName, descendants, ensureBinary, ensureDisplay, fmt, median,
  percentile, pssKiB, ratioText, runBench, table, tempDir, writeRegistry,
} from './lib.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const UPDATES = Number(process.env.BENCH_UPDATES || 5000);
const LONG = Number(process.env.BENCH_LONG || 100000);
const RATE = Number(process.env.BENCH_RATE || 1000);
const FAST = Number(process.env.BENCH_FAST || 100000);
const REPLIES = Number(process.env.BENCH_REPLIES || 4);
const BIG_MB = Number(process.env.BENCH_BIG_MB || 10);
const LINES_RUN = (process.env.BENCH_LINES || 'digit,table,list').split(',');
// "As fast as it can": every chunk is due at once.
const FAST_RATE = 1e9;
// Which of (a) to (g) to run.
const PARTS = process.env.BENCH_PARTS || 'abcdefg';
const STORED = 5000;
const WARM_UP = 200;
const now = () => performance.timeOrigin + performance.now();
const STAMP = /(\d{13}\.\d{3}) /g;

// ---- the model fixture -------------------------------------------------------

async function startFixture() {
  const child = spawn(process.execPath, [path.join(BENCH, 'model_stream.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  atExit(() => child.kill('SIGTERM'));
  const [line] = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.once('line', (l) => { rl.close(); resolve([l]); });
    child.once('exit', (code) => reject(new Error(`model fixture exited ${code}`)));
  });
  return `http://127.0.0.1:${JSON.parse(line).port}/v1`;
}

const streamPrompt = (n, rate = RATE) => `stream ${n} at ${rate}`;

// curl -N on the same stream: the delay from the fixture's write to this process reading
// curl's output; `span` is from the first chunk's write until the last was read.
async function curlRun(base, n, rate = RATE) {
  const body = JSON.stringify({ model: MODEL, stream: true, messages: [{ role: 'user', content: streamPrompt(n, rate) }] });
  const child = spawn('curl', ['-sN', '-X', 'POST', '-H', 'content-type: application/json', '--data-binary', body, `${base}/chat/completions`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const lat = [];
  let rest = '';
  let first = null;
  let last = 0;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    const t = now();
    rest += d;
    const cut = rest.lastIndexOf('\n');
    if (cut < 0) return;
    for (const m of rest.slice(0, cut).matchAll(STAMP)) {
      first ??= Number(m[1]);
      last = t;
      lat.push(t - Number(m[1]));
    }
    rest = rest.slice(cut + 1);
  });
  await new Promise((resolve) => child.once('exit', resolve));
  if (lat.length !== n) throw new Error(`curl read ${lat.length} of ${n} chunks`);
  lat.span = last - first;
  return lat;
}

// ---- the application ---------------------------------------------------------

function git(cwd, ...args) {
  const r = spawnSync('git', args, { cwd, encoding: 'utf8', env: { ...process.env, GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@x', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@x' } });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
}

function makeRepo(root) {
  const repo = path.join(root, 'project');
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  writeFileSync(path.join(repo, 'README.md'), '# bench\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  return repo;
}

// A home whose registry opens `repo` at start, signed in to the built-in agent,
// with the stored session (when given) recorded as the account's.
function makeAppHome(repo, stored) {
  const home = benchHome();
  writeRegistry(home, [{ id: 'bench-chat', name: 'project', path: repo }]);
  const dataDir = path.join(home.XDG_DATA_HOME, 'vorel-agent');
  signedInDataDir(dataDir);
  if (stored) {
    const id = writeStoredSession(path.join(dataDir, 'sessions'), repo, STORED);
    writeFileSync(path.join(dataDir, 'session-owners.json'), JSON.stringify({ [id]: EMAIL }), { mode: 0o600 });
  }
  return { home, dataDir };
}

async function startChatApp(startApp, repo, base, stored) {
  const { home, dataDir } = makeAppHome(repo, stored);
  const env = agentEnv({ home: home.HOME, dataDir, cloudUrl: base });
  const session = await startApp({ home, launch: USER_LAUNCH, env: { VOREL_AGENT_DATA_DIR: env.VOREL_AGENT_DATA_DIR, VOREL_AGENT_MODELS: env.VOREL_AGENT_MODELS, VOREL_CLOUD_URL: env.VOREL_CLOUD_URL } });
  atExit(() => session.quit());
  await session.waitFor(
    () => session.exec('return !document.querySelector(".splash") && !!document.querySelector("[data-testid=rail-workspace]");'),
    { timeout: 30000 },
  );
  return session;
}

// Opens the chat window and waits for its composer (a session is open then).
async function openChat(session) {
  await session.click(await session.find('.chat-fab__button'));
  return session.find('.chat-window textarea:not([disabled])', { timeout: 30000 });
}

// The page clock's offset from this process's (page minus ours), from the round trip
// with the least delay of several.
async function clockOffset(session) {
  let best = null;
  for (let i = 0; i < 15; i++) {
    const t0 = now();
    const page = await session.exec('return performance.timeOrigin + performance.now();');
    const t1 = now();
    if (!best || t1 - t0 < best.rtt) best = { rtt: t1 - t0, offset: page - (t0 + t1) / 2 };
  }
  return best;
}

// A listener of its own beside the chat's: records, for each stamp in each update's
// text, its delay (page clock), in a buffer allocated up front; the first stamp and the
// last arrival; and the script calls that brought updates (the updates of one call are
// handed over before any microtask runs). It runs on the page's thread for every update,
// so it finds the stamps (13 digits, a dot, 3 digits, a space) by their dot rather than
// with a regular expression, which cost as much as a tenth of that thread in (d).
const LISTEN = `
  const [size, done] = arguments;
  const b = window.__bench = { lat: new Float64Array(size), n: 0, updates: 0, calls: 0, inCall: false, first: null, last: 0 };
  window.__VOREL__.listen('agent_session_update', (event) => {
    const t = performance.timeOrigin + performance.now();
    const text = event && event.update && event.update.content && event.update.content.text;
    if (typeof text !== 'string') return;
    b.updates++;
    if (!b.inCall) {
      b.inCall = true;
      b.calls++;
      queueMicrotask(() => { b.inCall = false; });
    }
    for (let dot = text.indexOf('.', 13); dot >= 0; dot = text.indexOf('.', dot + 1)) {
      if (text.charCodeAt(dot + 4) !== 32) continue;
      const stamp = Number(text.slice(dot - 13, dot + 4));
      if (Number.isNaN(stamp)) continue;
      if (b.first === null) b.first = stamp;
      b.last = t;
      if (b.n < size) b.lat[b.n++] = t - stamp;
    }
  }).then((unlisten) => { b.unlisten = unlisten; done(true); }, (e) => done(String(e)));`;

async function sendPrompt(session, text) {
  const box = await session.find('.chat-window textarea:not([disabled])', { timeout: 30000 });
  await session.type(box, `${text}\uE007`);
}

// The turn is over when the composer takes text again.
async function idleChat(session) {
  await session.find('.chat-window textarea:not([disabled])', { timeout: 120000 });
}

async function pageCount(session) {
  return session.exec('return window.__bench ? window.__bench.n : -1;');
}

async function pageLatencies(session, offset) {
  const got = await session.exec(`const b = window.__bench;
    const out = { lat: Array.from(b.lat.subarray(0, b.n)), calls: b.calls, span: b.last - b.first };
    b.n = 0; b.calls = 0; b.first = null; b.last = 0; return out;`);
  const lat = got.lat.map((x) => x - offset);
  lat.calls = got.calls;
  // From the first chunk's write to the last one's arrival, on this process's clock.
  lat.span = got.span - offset;
  return lat;
}

async function waitForCount(session, n, timeoutMs, onTick) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const c = await pageCount(session);
    if (onTick) await onTick(c);
    if (c >= n) return;
    if (Date.now() > deadline) throw new Error(`the page saw ${c} of ${n} chunks`);
    await sleep(250);
  }
}

function appMemory(session) {
  const pids = [...new Set(session.appPids.flatMap((p) => [p, ...descendants(p)]))];
  const out = {};
  for (const pid of pids) {
    const name = commName(pid);
    const key = name.startsWith('WebKitWebProces') ? 'web' : name.startsWith('WebKitNetworkPr') ? 'network' : name === 'vorel' ? 'ui' : null;
    if (key) out[key] = (out[key] ?? 0) + pssKiB(pid);
  }
  return out;
}

const mib = (kib) => fmt(kib / 1024, 1);

// CPU time (user + system, ms) of the UI and web processes so far: unlike the delays,
// it hardly moves with the load other work puts on the machine.
const TICK_MS = 1000 / Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim() || 100);
function appCpu(session) {
  const out = { ui: 0, web: 0, webMain: 0, at: now() };
  const ticks = (file) => {
    const stat = readFileSync(file, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) * TICK_MS;
  };
  for (const pid of new Set(session.appPids.flatMap((p) => [p, ...descendants(p)]))) {
    const name = commName(pid);
    const key = name.startsWith('WebKitWebProces') ? 'web' : name === 'vorel' ? 'ui' : null;
    if (!key) continue;
    try {
      out[key] += ticks(`/proc/${pid}/stat`);
      // The page's scripts, layout and painting run on the process's main thread.
      if (key === 'web') out.webMain += ticks(`/proc/${pid}/task/${pid}/stat`);
    } catch { /* gone */ }
  }
  return out;
}

// ---- (a) and (b) -------------------------------------------------------------

async function streamBench(startApp, repo, base) {
  const session = await startChatApp(startApp, repo, base, false);
  await openChat(session);
  const { offset, rtt } = await clockOffset(session);
  console.log(`  page clock offset ${fmt(offset, 2)} ms (round trip ${fmt(rtt, 2)} ms)`);
  const ok = await session.execAsync(LISTEN, Math.max(UPDATES, LONG, WARM_UP) + 16);
  if (ok !== true) throw new Error(`listen failed: ${ok}`);

  // Warm-up, then runs interleaved with curl.
  await sendPrompt(session, streamPrompt(WARM_UP));
  await waitForCount(session, WARM_UP, 30000);
  await pageLatencies(session, offset);
  await curlRun(base, WARM_UP);
  const page = [];
  const peer = [];
  for (let i = 0; i < (PARTS.includes('a') ? RUNS : 0); i++) {
    const cpu0 = appCpu(session);
    await sendPrompt(session, streamPrompt(UPDATES));
    await waitForCount(session, UPDATES, UPDATES / RATE * 1000 + 60000);
    const cpu1 = appCpu(session);
    const lat = await pageLatencies(session, offset);
    const curl = await curlRun(base, UPDATES);
    const perK = (k) => ((cpu1[k] - cpu0[k]) * 1000) / UPDATES;
    const wall = cpu1.at - cpu0.at;
    page.push({ p50: percentile(lat, 50), p95: percentile(lat, 95), max: Math.max(...lat), ui: perK('ui'), web: perK('web'),
      webMain: (100 * (cpu1.webMain - cpu0.webMain)) / wall, callsPerS: (lat.calls * 1000) / wall });
    peer.push({ p50: percentile(curl, 50), p95: percentile(curl, 95), max: Math.max(...curl) });
    console.log(`  run ${i + 1}: page p50 ${fmt(page.at(-1).p50)} p95 ${fmt(page.at(-1).p95)} max ${fmt(page.at(-1).max)} ms; ` +
      `curl p50 ${fmt(peer.at(-1).p50, 2)} p95 ${fmt(peer.at(-1).p95, 2)} ms; ` +
      `CPU per 1,000 chunks: ui ${fmt(page.at(-1).ui)} ms, web ${fmt(page.at(-1).web)} ms; ` +
      `web main thread ${fmt(page.at(-1).webMain)}% busy; ${fmt(page.at(-1).callsPerS)} script calls/s`);
  }

  // (d): the whole reply as fast as the fixture writes it, beside curl.
  const fast = [];
  for (let i = 0; i < (PARTS.includes('d') ? RUNS : 0); i++) {
    await sendPrompt(session, streamPrompt(FAST, FAST_RATE));
    await waitForCount(session, FAST, 300000);
    const lat = await pageLatencies(session, offset);
    const curl = await curlRun(base, FAST, FAST_RATE);
    fast.push({ page: lat.span, curl: curl.span, calls: lat.calls, p95: percentile(lat, 95) });
    console.log(`  fast run ${i + 1}: page ${fmt(lat.span)} ms (${fmt((FAST * 1000) / lat.span)} updates/s, ` +
      `${lat.calls} script calls, p95 ${fmt(fast.at(-1).p95)} ms); curl -N ${fmt(curl.span)} ms (${fmt((FAST * 1000) / curl.span)}/s)`);
    await idleChat(session);
  }

  // One long reply, sampled each tenth of the way, then after 10 s at rest and 20 s
  // after starting a new conversation.
  const samples = [];
  if (!PARTS.includes('b')) {
    await session.quit();
    return { page, peer, samples, fast };
  }
  const step = LONG / 10;
  // Each sample takes the delays seen since the one before.
  let total = 0;
  const sample = async () => {
    const lat = await pageLatencies(session, offset);
    total += lat.length;
    samples.push({ at: total, ...appMemory(session), p95: lat.length ? percentile(lat, 95) : NaN });
  };
  await sleep(2000);
  await sample();
  let next = step;
  let moved = Date.now();
  let seen = 0;
  await sendPrompt(session, streamPrompt(LONG));
  while (total < LONG) {
    const c = await pageCount(session);
    if (total + c >= next) {
      await sample();
      next += step;
    }
    if (total + c !== seen) {
      seen = total + c;
      moved = Date.now();
    } else if (Date.now() - moved > 60000) {
      throw new Error(`the long reply stalled after ${seen} chunks`);
    }
    await sleep(250);
  }
  await sleep(10000);
  samples.push({ at: 'at rest', ...appMemory(session), p95: NaN });
  // What the shown transcript held: a new conversation lets it go.
  await session.click(await session.find('.chat-window button[title="New conversation"]'));
  await sleep(20000);
  samples.push({ at: 'new conv.', ...appMemory(session), p95: NaN });
  await session.quit();
  return { page, peer, samples, fast };
}

// ---- (e) ---------------------------------------------------------------------

// PSS (KiB) summed over every process of the application, whatever its name.
function totalPss(session) {
  let kib = 0;
  const byKind = {};
  for (const pid of new Set(session.appPids.flatMap((p) => [p, ...descendants(p)]))) {
    const name = commName(pid);
    const kind = name.startsWith('WebKitWebProces') ? 'web' : name === 'vorel' ? 'ui' : 'other';
    const k = pssKiB(pid);
    if (!Number.isFinite(k)) continue;
    kib += k;
    byKind[kind] = (byKind[kind] ?? 0) + k;
  }
  return { total: kib, ...byKind };
}

// A listener of its own that adds up the text of the updates the page takes.
const COUNT_TEXT = `
  const [done] = arguments;
  window.__benchText = 0;
  window.__VOREL__.listen('agent_session_update', (event) => {
    const text = event && event.update && event.update.content && event.update.content.text;
    if (typeof text === 'string') window.__benchText += text.length;
  }).then(() => done(true), (e) => done(String(e)));`;

// Four long replies in one conversation, then a new conversation.
async function memoryBench(startApp, repo, base) {
  const session = await startChatApp(startApp, repo, base, false);
  try {
    await sleep(2000);
    const rows = [{ at: 'pre-chat', ...totalPss(session), text: 0 }];
    await openChat(session);
    const counting = await session.execAsync(COUNT_TEXT);
    if (counting !== true) throw new Error(`cannot count the page's text: ${counting}`);
    // Shown beside the rows: what opening the chat costs before any reply (its code,
    // the agent's start and the new session), which the first reply's growth includes.
    await sleep(3000);
    const open = totalPss(session);
    console.log(`  chat open + 3 s: ${mib(open.total)} MiB (ui ${mib(open.ui ?? 0)}, web ${mib(open.web ?? 0)}), ` +
      `${fmt((open.total - rows[0].total) / 1024, 1)} MiB over pre-chat`);
    let text = 0;
    for (let i = 1; i <= REPLIES; i++) {
      await sendPrompt(session, streamPrompt(LONG, FAST_RATE));
      await idleChat(session);
      await sleep(10000);
      // What the page holds: the transcript's text, whether shown as elements or not
      // (parts far off screen are), beside the prompts' text as shown.
      text = await session.exec(`return window.__benchText + [...document.querySelectorAll(".chat-window .chat-messages [data-role=user]")].reduce((n, u) => n + u.textContent.length, 0);`);
      rows.push({ at: `reply ${i} + 10 s`, ...totalPss(session), text });
      console.log(`  ${rows.at(-1).at}: ${mib(rows.at(-1).total)} MiB (ui ${mib(rows.at(-1).ui ?? 0)}, web ${mib(rows.at(-1).web ?? 0)}), page text ${fmt(text / 1048576, 2)} MiB`);
    }
    await session.click(await session.find('.chat-window button[title="New conversation"]'));
    await sleep(20000);
    rows.push({ at: 'new conv. + 20 s', ...totalPss(session), text: 0 });
    return rows;
  } finally {
    await session.quit();
  }
}

// ---- (f) ---------------------------------------------------------------------

// How late a timer due every 10 ms runs on the page's thread: the longest such wait is
// the longest an input would have waited for the page.
const PROBE = `
  const p = window.__probe = { max: 0, over: 0, ticks: 0, long: [], start: performance.now(), last: performance.now(), on: true };
  const tick = () => {
    const t = performance.now();
    const late = t - p.last - 10;
    if (late > p.max) p.max = late;
    if (late > 100) p.over++;
    if (late > 30) p.long.push(Math.round(late) + '@' + Math.round(t - p.start));
    p.ticks++;
    p.last = t;
    if (p.on) setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  return true;`;

const BAD_INPUT = [
  { name: '1,000,000 one-byte chunks', ask: 'bytes 1000000' },
  { name: 'one chunk just under 8 MiB', ask: `big ${(8 << 20) - 4096}` },
  { name: 'one chunk of 9 MiB (over the line limit)', ask: `big ${9 << 20}`, fails: true },
  { name: 'stalls after 2,000 chunks, then Stop', ask: 'stall 2000', stall: 2000 },
];

// One turn of case `c` in a new conversation, the page watched by the probe: the turn's
// time, the page thread's longest wait, the longest round trip of a script call from
// outside, and the PSS growth 10 s after it beside the text the page holds.
async function probedTurn(session, c) {
  await session.click(await session.find('.chat-window button[title="New conversation"]:not([disabled])', { timeout: 30000 }));
  await session.find('.chat-window textarea:not([disabled])', { timeout: 30000 });
  await sleep(3000);
  await session.exec('window.__benchText = 0; return true;');
  const before = totalPss(session);
  await session.exec(PROBE);
  const cpu0 = appCpu(session);
  const t0 = now();
  await sendPrompt(session, c.ask);
  let roundTrip = 0;
  let stoppedAt = null;
  let seenAt = null;
  let error = '';
  for (;;) {
    const r0 = now();
    const st = await session.exec(`return { idle: !!document.querySelector('.chat-window textarea:not([disabled])'), text: window.__benchText,
      error: [...document.querySelectorAll('.chat-window [role=alert]')].map((n) => n.textContent).join(' | ') };`);
    roundTrip = Math.max(roundTrip, now() - r0);
    if (st.idle && now() - t0 > 500) { error = st.error; break; }
    if (c.stall && stoppedAt === null) {
      // Every chunk before the stall has arrived: five seconds of silence, then Stop.
      if (st.text > 0 && seenAt === null && st.text >= c.stall * 15) seenAt = now();
      if (seenAt !== null && now() - seenAt > 5000) {
        await session.click(await session.find('.chat-window button[title="Stop"]'));
        stoppedAt = now();
      }
    }
    if (now() - t0 > 600000) throw new Error(`${c.name}: the turn did not end within 10 minutes`);
    await sleep(100);
  }
  const turnMs = now() - t0;
  const cpu1 = appCpu(session);
  const probe = await session.exec('window.__probe.on = false; return window.__probe;');
  await sleep(10000);
  const text = await session.exec('return window.__benchText;');
  const after = totalPss(session);
  const r = { name: c.name, turnMs, wait: probe.max, over: probe.over, roundTrip, growth: (after.total - before.total) / 1024,
    ui: ((after.ui ?? 0) - (before.ui ?? 0)) / 1024, web: ((after.web ?? 0) - (before.web ?? 0)) / 1024,
    text: text / 1048576, error, fails: !!c.fails, webMain: (cpu1.webMain - cpu0.webMain) / 1000 };
  console.log(`  ${c.name}: turn ${fmt(turnMs)} ms; page thread's longest wait ${fmt(r.wait)} ms (${r.over} over 100 ms); ` +
    `waits over 30 ms (length@ms after the prompt): [${probe.long.slice(0, 12).join(', ')}], the longest [${[...probe.long].sort((a, b) => parseInt(b, 10) - parseInt(a, 10)).slice(0, 8).join(', ')}]; longest round trip ${fmt(r.roundTrip)} ms; web main thread ${fmt(r.webMain, 1)} s of processor time; PSS ${fmt(r.growth, 1)} MiB (ui ${fmt(r.ui, 1)}, web ${fmt(r.web, 1)}) for ${fmt(r.text, 2)} MiB of text` +
    `${r.error ? `; shown: "${r.error.slice(0, 120)}"` : ''}`);
  return r;
}

// A session with the chat open, the page counting its text, and a short reply behind it:
// what the first reply of all costs ((e) counts it) is not put on the first case.
async function probedSession(startApp, repo, base) {
  const session = await startChatApp(startApp, repo, base, false);
  await openChat(session);
  const counting = await session.execAsync(COUNT_TEXT);
  if (counting !== true) throw new Error(`cannot count the page's text: ${counting}`);
  await sendPrompt(session, streamPrompt(WARM_UP));
  await idleChat(session);
  return session;
}

async function badInputBench(startApp, repo, base) {
  const session = await probedSession(startApp, repo, base);
  const rows = [];
  try {
    for (const c of BAD_INPUT) rows.push(await probedTurn(session, c));
    return rows;
  } finally {
    await session.quit();
  }
}

// ---- (g) ---------------------------------------------------------------------

// Replies of BENCH_BIG_MB of lines of one kind, streamed at the same pace, each beside
// the reply of lines that start with a letter (the control), runs interleaved.
const LINE_KINDS = [
  { kind: 'letter', name: 'lines that start with a letter (control)' },
  { kind: 'digit', name: 'log lines that start with a date' },
  { kind: 'table', name: 'one table of 20 columns' },
  { kind: 'list', name: 'a list 1,000 levels deep, again and again' },
].filter(({ kind }) => kind === 'letter' || LINES_RUN.includes(kind));

async function longLinesBench(startApp, repo, base) {
  const session = await probedSession(startApp, repo, base);
  const rows = LINE_KINDS.map(() => []);
  try {
    for (let run = 0; run < RUNS; run++) {
      for (const [i, { kind, name }] of LINE_KINDS.entries()) rows[i].push(await probedTurn(session, { name, ask: `lines ${kind} ${Math.round(BIG_MB * 1048576)}` }));
    }
    return rows;
  } finally {
    await session.quit();
  }
}

// ---- (c) ---------------------------------------------------------------------

// Opening the chat window restores the folder's latest conversation: timed in the
// page from the click on the chat button until the stored session's last entry shows.
const OPEN_STORED = `
  const [lastText, done] = arguments;
  const button = document.querySelector('.chat-fab__button');
  if (!button) return done({ error: 'no chat button' });
  const shows = () => [...document.querySelectorAll('.chat-window .chat-messages [data-role=assistant]')].some((n) => n.textContent.includes(lastText));
  // Beside it, when the updates reach a listener of the page: the first and the last.
  const arrived = { first: null, last: null, count: 0 };
  let t0 = 0;
  window.__VOREL__.listen('agent_session_update', () => {
    const t = performance.now() - t0;
    arrived.first ??= t;
    arrived.last = t;
    arrived.count++;
  }).then(() => {
    t0 = performance.now();
    button.click();
    const poll = () => {
      if (shows()) {
        return done({ ms: performance.now() - t0, ...arrived, entries: document.querySelectorAll('.chat-window .chat-messages [data-role]').length });
      }
      if (performance.now() - t0 > 60000) return done({ error: 'the last entry never showed' });
      requestAnimationFrame(poll);
    };
    poll();
  });`;

async function storedOpenRun(startApp, repo, base) {
  const session = await startChatApp(startApp, repo, base, true);
  try {
    // The chat learns at start whether the agent is signed in; the window only opens a
    // session once it knows.
    await sleep(1000);
    const r = await session.execAsync(OPEN_STORED, `Last answer ${STORED / 4 - 1}.`);
    if (r.error) throw new Error(r.error);
    return r;
  } finally {
    await session.quit();
  }
}

// ---- main --------------------------------------------------------------------

async function main() {
  if (ensureDisplay()) return;
  ensureBinary();
  const { startApp } = await import('../tests/e2e/lib/driver.mjs');
  const root = tempDir('agent-chat');
  const repo = makeRepo(root);
  const base = await startFixture();
  console.log(`agent-chat bench: ${RUNS} runs of ${UPDATES} chunks at ${RATE}/s, one of ${LONG}; stored session of ${STORED} updates`);

  const stream = /[abd]/.test(PARTS) ? await streamBench(startApp, repo, base) : { page: [], peer: [], samples: [], fast: [] };

  const memory = PARTS.includes('e') ? await memoryBench(startApp, repo, base) : [];

  const bad = PARTS.includes('f') ? await badInputBench(startApp, repo, base) : [];

  const long = PARTS.includes('g') ? await longLinesBench(startApp, repo, base) : [];

  const opened = [];
  const server = { ours: [], floor: [] };
  for (let i = 0; i < (PARTS.includes('c') ? RUNS : 0); i++) {
    const r = await storedOpenRun(startApp, repo, base);
    opened.push(r.ms);
    const s = await serverLoadRuns(1, STORED);
    server.ours.push(...s.ours);
    server.floor.push(...s.floor);
    console.log(`  open run ${i + 1}: window ${fmt(r.ms)} ms (${r.entries} entries; ${r.count} updates reached the page from ${fmt(r.first)} to ${fmt(r.last)} ms); stdio load ${fmt(s.ours[0])} ms, SDK agent ${fmt(s.floor[0])} ms`);
  }

  const med = (xs, k) => median(xs.map((x) => x[k]));
  const rows = [['measure', 'vorel ms', 'peer ms', 'ratio']];
  const verdicts = [];
  if (stream.page.length) {
    const p50 = med(stream.page, 'p50');
    const p95 = med(stream.page, 'p95');
    rows.push([`(a) chunk to page listener p50, ${RATE}/s`, fmt(p50), `curl -N ${fmt(med(stream.peer, 'p50'), 2)}`, ratioText(p50, med(stream.peer, 'p50'))]);
    rows.push([`(a) chunk to page listener p95, ${RATE}/s`, fmt(p95), `curl -N ${fmt(med(stream.peer, 'p95'), 2)}`, ratioText(p95, med(stream.peer, 'p95'))]);
    verdicts.push(`(a) goal p95 <= 33 ms: ${p95 <= 33 ? 'met' : 'MISSED'}`);
    const busy = med(stream.page, 'webMain');
    verdicts.push(`(a) goal web main thread <= 35% busy: ${fmt(busy)}% ${busy <= 35 ? 'met' : 'MISSED'}`);
    console.log(`(a) CPU per 1,000 chunks (median): ui ${fmt(med(stream.page, 'ui'))} ms, web ${fmt(med(stream.page, 'web'))} ms; ` +
      `web main thread ${fmt(busy)}% busy; ${fmt(med(stream.page, 'callsPerS'))} script calls/s (a frame is 60/s)`);
  }
  if (stream.fast.length) {
    const page = med(stream.fast, 'page');
    const curl = med(stream.fast, 'curl');
    rows.push([`(d) ${FAST} chunks as fast as written, on the page`, fmt(page), `curl -N ${fmt(curl)}`, ratioText(page, curl)]);
    verdicts.push(`(d) goal within 1.5x of curl: ${page <= 1.5 * curl ? 'met' : 'MISSED'}`);
    console.log(`(d) updates/s (median): page ${fmt((FAST * 1000) / page)}, curl -N ${fmt((FAST * 1000) / curl)}; ` +
      `script calls ${fmt(med(stream.fast, 'calls'))} for ${FAST} updates`);
  }
  if (opened.length) {
    const open = median(opened);
    rows.push([`(c) stored ${STORED}-update session opened in the window`, fmt(open), `stdio load ${fmt(median(server.ours))}`, ratioText(open, median(server.ours))]);
    rows.push(['(c) the same', '', `SDK agent ${fmt(median(server.floor))}`, ratioText(open, median(server.floor))]);
    verdicts.push(`(c) goal < 1000 ms: ${open < 1000 ? 'met' : 'MISSED'}`);
  }
  if (rows.length > 1) table(rows);
  if (verdicts.length) console.log(verdicts.join('; '));
  if (memory.length) {
    console.log(`(e) four replies of ${LONG} chunks, then "New conversation" (MiB PSS over every process):`);
    table([
      ['when', 'total', 'ui', 'web', 'other', 'growth', 'page text', 'growth/text'],
      ...memory.map((m) => {
        const growth = (m.total - memory[0].total) / 1024;
        return [m.at, mib(m.total), mib(m.ui ?? 0), mib(m.web ?? 0), mib(m.other ?? 0), fmt(growth, 1),
          fmt(m.text / 1048576, 2), m.text ? `${fmt(growth / (m.text / 1048576), 1)}x` : ''];
      }),
    ]);
    const g = (m) => (m.total - memory[0].total) / 1024;
    const t = (m) => m.text / 1048576;
    const perReply = memory.slice(1, -1).every((m) => g(m) <= 10 * t(m));
    const one = memory[1];
    const four = memory.at(-2);
    const back = g(memory.at(-1));
    console.log(`(e) goal growth <= 10x the page's text after each reply: ${perReply ? 'met' : 'MISSED'}; ` +
      `four replies no worse than one plus their text (${fmt(g(four), 1)} <= ${fmt(g(one) + t(four) - t(one), 1)} MiB): ${g(four) <= g(one) + t(four) - t(one) ? 'met' : 'MISSED'}; ` +
      `"New conversation" within 30 MiB of pre-chat (${fmt(back, 1)} MiB): ${back <= 30 ? 'met' : 'MISSED'}`);
  }
  if (bad.length) {
    console.log('(f) bad input from the model (page thread: the longest a 10 ms timer ran late; round trip: a script call from outside):');
    table([
      ['case', 'turn ms', 'page thread ms', 'over 100 ms', 'round trip ms', 'growth MiB (ui / web)', 'page text MiB', 'growth/text'],
      ...bad.map((b) => [b.name, fmt(b.turnMs), fmt(b.wait), b.over, fmt(b.roundTrip), `${fmt(b.growth, 1)} (${fmt(b.ui, 1)} / ${fmt(b.web, 1)})`,
        fmt(b.text, 2), b.text >= 0.5 ? `${fmt(b.growth / b.text, 1)}x` : '']),
    ]);
    const responsive = bad.every((b) => b.wait <= 100 && b.roundTrip <= 100);
    // Where the page holds little text, what a turn costs anyway (its session's state,
    // the give-back's timing) swamps the ratio: only cases of half a megabyte or more count.
    const memoryOk = bad.every((b) => b.text < 0.5 || b.growth <= 10 * b.text);
    const failed = bad.filter((b) => b.fails).every((b) => /line too long/.test(b.error || ''));
    console.log(`(f) goal input answered within 100 ms: ${responsive ? 'met' : 'MISSED'}; growth <= 10x the page's text: ` +
      `${memoryOk ? 'met' : 'MISSED'}; the over-long chunk fails with its error shown: ${failed ? 'met' : 'MISSED'}`);
  }
  if (long.length) {
    console.log(`(g) replies of ${BIG_MB} MiB of lines at 256 KB/s, medians of ${RUNS} (ratio: turn time over the control's):`);
    const control = median(long[0].map((r) => r.turnMs));
    const med = (rs, k) => median(rs.map((r) => r[k]));
    table([
      ['lines', 'turn ms', 'ratio', 'page thread ms', 'round trip ms', 'growth MiB', 'page text MiB', 'growth/text'],
      ...long.map((rs) => [rs[0].name, fmt(med(rs, 'turnMs')), ratioText(med(rs, 'turnMs'), control), fmt(med(rs, 'wait')), fmt(med(rs, 'roundTrip')),
        fmt(med(rs, 'growth'), 1), fmt(med(rs, 'text'), 2), `${fmt(med(rs, 'growth') / med(rs, 'text'), 1)}x`]),
    ]);
    const shown = long.every((rs) => med(rs, 'turnMs') <= 1.5 * control);
    const answered = long.every((rs) => med(rs, 'wait') <= 100 && med(rs, 'roundTrip') <= 100);
    const memory = long.every((rs) => med(rs, 'growth') <= 10 * med(rs, 'text'));
    console.log(`(g) goal within 1.5x of the control: ${shown ? 'met' : 'MISSED'}; input answered within 100 ms: ${answered ? 'met' : 'MISSED'}; ` +
      `growth <= 10x the page's text: ${memory ? 'met' : 'MISSED'}`);
  }
  if (stream.samples.length) {
    console.log(`(b) one reply of ${LONG} chunks, memory (MiB PSS) and delay by stretch:`);
    table([
      ['chunks', 'ui', 'web', 'network', 'p95 ms'],
      ...stream.samples.map((s) => [s.at, mib(s.ui ?? 0), mib(s.web ?? 0), mib(s.network ?? 0), fmt(s.p95)]),
    ]);
    const first = stream.samples[1];
    const last = stream.samples.at(-3);
    const growth = ((last.web ?? 0) + (last.ui ?? 0) - (first.web ?? 0) - (first.ui ?? 0)) / 1024;
    console.log(`(b) ui + web growth from ${first.at} to ${last.at} chunks: ${fmt(growth, 1)} MiB ` +
      `(the reply's text is about ${fmt((last.at * 18.04) / 1048576, 1)} MiB)`);
  }
}

runBench(main);
