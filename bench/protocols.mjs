// Protocol engine benchmarks, side by side with the protocol SDKs:
//  (a) small messages per second through the JSON-RPC engine, each way, over the
//      in-memory pair and over a pipe between two processes, beside two Node
//      processes joined by the ACP SDK's own stream; memory before and after a
//      million messages each way over the in-memory pair;
//  (b) MCP `echo` round trips over stdio against server-everything: our client
//      beside the MCP SDK's client;
//  (c) the same over streamable HTTP against a server on the MCP SDK
//      (tests/peers/mcp/http_fixture.mjs on 127.0.0.1), with JSON and with
//      event-stream answers;
//  (d) one request whose parameters are an object of a million members, parsed
//      with its member order kept, beside nlohmann's own parse, which sorts them.
// Needs a test build (build/tests/...) and tests/peers installed.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';

import { BUILD, BENCH, ROOT, atExit, fmt, median, ratioText, runBench, table } from './lib.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const MESSAGES = Number(process.env.BENCH_MESSAGES || 100000);
const ECHOES = Number(process.env.BENCH_ECHOES || 500);
const jsonrpcBench = path.join(BUILD, 'tests/jsonrpc/jsonrpc_bench');
const mcpBench = path.join(BUILD, 'tests/ax_mcp/mcp_bench');
const everything = path.join(ROOT, 'tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');

function runJson(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} exited ${r.status}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

// Starts the HTTP fixture server and answers its base address once it listens.
async function startHttpFixture() {
  const child = spawn(process.execPath, [path.join(ROOT, 'tests/peers/mcp/http_fixture.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  atExit(() => child.kill());
  const [line] = await createInterface({ input: child.stdout })[Symbol.asyncIterator]().next().then((r) => [r.value]);
  return `http://127.0.0.1:${JSON.parse(line).port}`;
}

function rates(runs) {
  const check = runs.find((r) => r.counted !== r.n || r.back !== r.n);
  if (check) throw new Error(`lost messages: ${JSON.stringify(check)}`);
  return {
    toAgent: median(runs.map((r) => (r.n / r.to_agent_ms) * 1000)),
    toClient: median(runs.map((r) => (r.n / r.to_client_ms) * 1000)),
  };
}

runBench(async () => {
  console.log(`(a) ${MESSAGES} small messages each way, median of ${RUNS} runs (messages per second)`);
  const collect = (cmd, args) => Array.from({ length: RUNS }, () => runJson(cmd, args));
  const memory = rates(collect(jsonrpcBench, ['memory', String(MESSAGES)]));
  const pipe = rates(collect(jsonrpcBench, ['pipe', String(MESSAGES)]));
  const sdk = rates(collect(process.execPath, [path.join(BENCH, 'acp_sdk_pair.mjs'), String(MESSAGES)]));
  table([
    ['transport', 'client->agent', 'agent->client', 'vs ACP SDK pipe (higher is better)'],
    ['engine, in-memory pair', fmt(memory.toAgent, 0), fmt(memory.toClient, 0), `${ratioText(memory.toAgent, sdk.toAgent)} / ${ratioText(memory.toClient, sdk.toClient)}`],
    ['engine, pipe between processes', fmt(pipe.toAgent, 0), fmt(pipe.toClient, 0), `${ratioText(pipe.toAgent, sdk.toAgent)} / ${ratioText(pipe.toClient, sdk.toClient)}`],
    ['ACP SDK, pipe between processes', fmt(sdk.toAgent, 0), fmt(sdk.toClient, 0), '1.00x'],
  ]);
  const million = runJson(jsonrpcBench, ['memory', '1000000']);
  console.log(`memory over 1,000,000 messages each way (in-memory pair): RSS ${million.rss_before_kib} KiB before, ${million.rss_after_kib} KiB after`);

  console.log(`\n(b) ${ECHOES} MCP echo calls over stdio against server-everything, median of ${RUNS} runs`);
  const ours = collect(mcpBench, [String(ECHOES), process.execPath, everything, 'stdio']);
  const theirs = collect(process.execPath, [path.join(BENCH, 'mcp_sdk_echo.mjs'), String(ECHOES), process.execPath, everything, 'stdio']);
  for (const r of [...ours, ...theirs]) if (r.ok !== ECHOES) throw new Error(`failed calls: ${JSON.stringify(r)}`);
  const per = (rs) => median(rs.map((r) => (r.calls_ms * 1000) / r.count));
  const connect = (rs) => median(rs.map((r) => r.connect_ms));
  table([
    ['client', 'per call (us)', 'connect + list (ms)', 'ratio per call (lower is better)'],
    ['Vorel MCP client', fmt(per(ours), 0), fmt(connect(ours), 0), ratioText(per(ours), per(theirs))],
    ['MCP SDK client', fmt(per(theirs), 0), fmt(connect(theirs), 0), '1.00x'],
  ]);

  console.log(`\n(c) ${ECHOES} MCP echo calls over streamable HTTP against a server on the MCP SDK, median of ${RUNS} runs`);
  const base = await startHttpFixture();
  const rows = [['client, answers', 'per call (us)', 'connect + list (ms)', 'ratio per call (lower is better)']];
  for (const mode of ['json', 'sse']) {
    const url = `${base}/${mode}/mcp`;
    const vorel = collect(mcpBench, [String(ECHOES), url]);
    const sdk = collect(process.execPath, [path.join(BENCH, 'mcp_sdk_echo.mjs'), String(ECHOES), url]);
    for (const r of [...vorel, ...sdk]) if (r.ok !== ECHOES) throw new Error(`failed calls: ${JSON.stringify(r)}`);
    rows.push([`Vorel MCP client, ${mode}`, fmt(per(vorel), 0), fmt(connect(vorel), 0), ratioText(per(vorel), per(sdk))]);
    rows.push([`MCP SDK client, ${mode}`, fmt(per(sdk), 0), fmt(connect(sdk), 0), '1.00x']);
  }
  table(rows);

  const WIDE = Number(process.env.BENCH_WIDE || 1000000);
  console.log(`\n(d) one request whose parameters are an object of ${WIDE} members, fastest of 5 (processor time)`);
  const wide = runJson(jsonrpcBench, ['wide', String(WIDE)]);
  table([
    ['parser', 'ms', `ratio (lower is better), ${(wide.bytes / 1e6).toFixed(1)} MB`],
    ['engine, member order kept', fmt(wide.parse_message_ms, 0), ratioText(wide.parse_message_ms, wide.nlohmann_sorted_ms)],
    ['nlohmann::json::parse, sorted', fmt(wide.nlohmann_sorted_ms, 0), '1.00x'],
  ]);
});
