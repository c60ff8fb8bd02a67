// Shared by agent-server.mjs and agent-chat.mjs: a stored built-in agent session
// written in the session store's own file format, the data folder that makes the
// stdio agent signed in, and one session/load timed from the ACP SDK's client.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { Readable, Writable } from 'node:stream';

import { BENCH, ROOT } from './lib.mjs';

const require = createRequire(path.join(ROOT, 'tests/peers/package.json'));
export const acp = await import(require.resolve('@agentclientprotocol/sdk'));

export const STDIO_AGENT = process.env.STDIO_AGENT || path.join(ROOT, 'build/tests/vorel_agent/vorel_stdio_agent');
export const MODEL = 'velt-nova';
export const EMAIL = 'bench@example.com';

// `count` messages (a multiple of 4) in repeating groups of a user question, an
// assistant answer with one read_file call, the call's result and a closing answer:
// the load plays each group back as 4 updates (user text, agent text, tool call,
// agent text), so the session's update count equals its message count.
export function sessionMessages(count) {
  const messages = [];
  const filler = 'The quick brown fox jumps over the lazy dog. ';
  for (let g = 0; messages.length < count; g++) {
    const id = `call_${g}`;
    messages.push({ role: 'user', content: `Question ${g}: what does module ${g} do? ${filler.repeat(2)}` });
    messages.push({
      role: 'assistant',
      content: `Let me read module ${g} first. ${filler.repeat(3)}`,
      tool_calls: [{ id, type: 'function', function: { name: 'read_file', arguments: JSON.stringify({ path: `src/module_${g}.ts` }) } }],
    });
    messages.push({ role: 'tool', tool_call_id: id, content: `export const value${g} = ${g};\n${'// line\n'.repeat(10)}` });
    messages.push({ role: 'assistant', content: `Module ${g} exports one constant. Last answer ${g}. ${filler.repeat(4)}` });
  }
  return messages.slice(0, count);
}

// Writes "<sessions>/<id>.json" as the session store writes it (compact, members in
// its order) and answers the id.
export function writeStoredSession(sessionsDir, cwd, count, id = randomUUID()) {
  mkdirSync(sessionsDir, { recursive: true, mode: 0o700 });
  const record = { cwd, roots: [], model: MODEL, title: 'Stored bench session', updated_at: Math.floor(Date.now() / 1000), messages: sessionMessages(count) };
  writeFileSync(path.join(sessionsDir, `${id}.json`), JSON.stringify(record), { mode: 0o600 });
  return id;
}

// The Vorel agent's data folder, signed in: the access token and e-mail the
// credentials file holds (the stdio agent and the app read it from this folder).
export function signedInDataDir(dataDir) {
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'credentials.toml'), `access_token = "bench-token"\nemail = "${EMAIL}"\n`, { mode: 0o600 });
}

// The environment for the stdio agent or the app: the Vorel profile, its data
// folder, a fixed model list (so no model listing goes out) and `cloudUrl`.
export function agentEnv({ home, dataDir, cloudUrl = 'http://127.0.0.1:9/v1' }) {
  return { ...process.env, HOME: home, VOREL_AGENT_DATA_DIR: dataDir, VOREL_AGENT_MODELS: MODEL, VOREL_CLOUD_URL: cloudUrl };
}

// Starts an agent program over stdio, initializes it, then times one session/load
// from the request to its answer, counting the updates that arrived before the
// answer. Answers {ms, updates, answer, received} (received: the updates when
// `keep` is set). The process is ended before this returns.
export async function timedLoad(argv, env, sessionId, cwd, { keep = false } = {}) {
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const received = [];
  let updates = 0;
  try {
    return await acp
      .client({ name: 'bench-client' })
      .onNotification(acp.methods.client.session.update, ({ params }) => {
        updates++;
        if (keep) received.push(params.update);
      })
      .connectWith(acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout)), async (agent) => {
        await agent.request(acp.methods.agent.initialize, {
          protocolVersion: acp.PROTOCOL_VERSION,
          clientCapabilities: {},
          clientInfo: { name: 'bench-client', version: '1' },
        });
        updates = 0;
        received.length = 0;
        const t0 = performance.now();
        const answer = await agent.request(acp.methods.agent.session.load, { sessionId, cwd, mcpServers: [] });
        const ms = performance.now() - t0;
        return { ms, updates, answer, received: [...received] };
      });
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

// The same load read as bare JSON lines, without the SDK's decoding and checking:
// what the agent itself takes. Answers {ms, updates}.
export async function rawLoad(argv, env, sessionId, cwd) {
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const send = (m) => child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...m })}\n`);
  try {
    return await new Promise((resolve, reject) => {
      let t0 = 0;
      let updates = 0;
      child.once('exit', (code) => reject(new Error(`${argv[0]} exited ${code}`)));
      createInterface({ input: child.stdout }).on('line', (line) => {
        const m = JSON.parse(line);
        if (m.id === 1) {
          t0 = performance.now();
          send({ id: 2, method: 'session/load', params: { sessionId, cwd, mcpServers: [] } });
        } else if (m.id === 2) {
          if (m.error) reject(new Error(`session/load failed: ${JSON.stringify(m.error)}`));
          resolve({ ms: performance.now() - t0, updates });
        } else if (m.method === 'session/update') {
          updates++;
        }
      });
      send({ id: 1, method: 'initialize', params: { protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} } });
    });
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

export const REPLAY_AGENT = path.join(BENCH, 'acp_sdk_replay.mjs');
