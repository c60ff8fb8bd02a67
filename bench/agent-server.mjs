// The built-in agent's protocol server loading a stored session, against a floor:
//   a stored 5,000-message session (written in the session store's own file format)
//   loaded by the ACP SDK 2.12.1 client over stdio from the test program that serves
//   the built-in agent (the Vorel profile, signed in through its credentials file),
//   timed from the session/load request to its answer, with every update received
//                                                          vs  an SDK agent sending the
//   same 5,000 updates (recorded from the built-in agent's first load) and the same answer.
// Also the same loads read as bare JSON lines, which leaves out the SDK client's own
// decoding: what each agent takes by itself.
// A fresh process per run, the variants interleaved run by run; medians, ratios printed.
// The goal is a load under 1 s (printed, never enforced).
//
//   ninja -C build vorel_stdio_agent && (cd tests/peers && npm ci)
//   node bench/agent-server.mjs        (BENCH_RUNS, default 5; BENCH_SESSION_MESSAGES, default 5000)
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';

import { REPLAY_AGENT, STDIO_AGENT, agentEnv, rawLoad, signedInDataDir, timedLoad, writeStoredSession } from './agent_load.mjs';
import { fmt, median, ratioText, runBench, table, tempDir } from './lib.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const MESSAGES = Number(process.env.BENCH_SESSION_MESSAGES || 5000);

// Answers {ours: [ms], floor: [ms], updates} for `runs` loads of each, interleaved; with
// `raw`, also {oursRaw, floorRaw}: the same loads read as bare JSON lines.
export async function serverLoadRuns(runs, messages = MESSAGES, { raw = false } = {}) {
  if (!existsSync(STDIO_AGENT)) throw new Error(`${STDIO_AGENT} is missing: ninja -C build vorel_stdio_agent`);
  const dir = tempDir('agent-server');
  const home = path.join(dir, 'home');
  const dataDir = path.join(dir, 'data');
  const cwd = path.join(dir, 'project');
  mkdirSync(home);
  mkdirSync(cwd);
  signedInDataDir(dataDir);
  const id = writeStoredSession(path.join(dataDir, 'sessions'), cwd, messages);
  const env = agentEnv({ home, dataDir });
  const ours = [STDIO_AGENT, 'vorel'];

  // A first load, untimed, records what the floor sends.
  const first = await timedLoad(ours, env, id, cwd, { keep: true });
  if (first.updates < messages) throw new Error(`the built-in agent sent ${first.updates} updates for ${messages} messages`);
  const recorded = path.join(dir, 'recorded.json');
  writeFileSync(recorded, JSON.stringify({ updates: first.received, answer: first.answer }));
  const floor = [process.execPath, REPLAY_AGENT, recorded];

  const out = { ours: [], floor: [], oursRaw: [], floorRaw: [], updates: first.received.length };
  for (let i = 0; i < runs; i++) {
    const a = await timedLoad(ours, env, id, cwd);
    const b = await timedLoad(floor, env, id, cwd);
    if (b.updates !== out.updates) throw new Error(`the floor sent ${b.updates} updates, not ${out.updates}`);
    out.ours.push(a.ms);
    out.floor.push(b.ms);
    if (!raw) continue;
    const c = await rawLoad(ours, env, id, cwd);
    const d = await rawLoad(floor, env, id, cwd);
    if (c.updates < out.updates || d.updates !== out.updates) throw new Error(`raw reads saw ${c.updates} and ${d.updates} updates`);
    out.oursRaw.push(c.ms);
    out.floorRaw.push(d.ms);
  }
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  runBench(async () => {
    const r = await serverLoadRuns(RUNS, MESSAGES, { raw: true });
    const ours = median(r.ours);
    const floor = median(r.floor);
    const verdict = ours < 1000 ? 'goal < 1000 ms: met' : 'goal < 1000 ms: MISSED';
    table([
      ['measure', 'vorel ms', 'peer ms', 'ratio'],
      [`session/load of ${MESSAGES} messages (${r.updates} updates)`, fmt(ours), `SDK agent ${fmt(floor)}`, ratioText(ours, floor)],
      ['the same read as bare JSON lines (no SDK client)', fmt(median(r.oursRaw)), `SDK agent ${fmt(median(r.floorRaw))}`, ratioText(median(r.oursRaw), median(r.floorRaw))],
    ]);
    console.log(`runs: vorel ${r.ours.map((x) => fmt(x)).join(' ')} | SDK agent ${r.floor.map((x) => fmt(x)).join(' ')}`);
    console.log(verdict);
  });
}
