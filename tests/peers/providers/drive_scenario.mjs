// Drives the stdio agent (argv[3..]) with the protocol SDK's client through one
// scenario (argv[2]) and prints one JSON line of what it saw; every message the agent
// emits is checked against the protocol's JSON schema. Paths come from DRIVE_* settings.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import * as acp from "@agentclientprotocol/sdk";
import { driveAgent } from "./agent_driver.mjs";

const m = acp.methods.agent;
const cwd = process.env.DRIVE_CWD;
const initialize = (call, clientCapabilities) =>
  call(m.initialize, { protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities, clientInfo: { name: "drive-client", version: "1" } });
const withBooleans = { session: { configOptions: { boolean: {} } } };
const optionIds = (answer) => answer?.configOptions.map((o) => o.id).join(",");

const scenarios = {
  // Stored sessions listed (one page, a cursor refused, one folder), then one loaded.
  async sessions(agent, { call, open, seen }) {
    await initialize(call, withBooleans);
    const all = await call(m.session.list, {});
    seen.listed = all.sessions.map((s) => s.sessionId);
    seen.firstListed = all.sessions[0];
    seen.nextCursor = "nextCursor" in all;
    await call(m.session.list, { cursor: "abc" });
    seen.inFolder = (await call(m.session.list, { cwd: `${cwd}/sub/..` })).sessions;
    seen.loaded = await open(m.session.load, { sessionId: "golden", cwd, mcpServers: [] });
    // An id never used starts empty (and is saved); one that is no id touches nothing.
    await open(m.session.resume, { sessionId: "fresh-id", cwd, mcpServers: [] });
    await open(m.session.resume, { sessionId: "a.b", cwd, mcpServers: [] });
    // A later answer: every notification before it has been read.
    await call(m.session.list, { cwd: "/nowhere" });
  },

  // A turn cancelled while the model streams, a turn after it, then each option text.
  async turns(agent, { call, open, seen, until }) {
    await initialize(call, withBooleans);
    const id = (await open(m.session.new, { cwd, mcpServers: [] })).sessionId;
    const turn = call(m.session.prompt, { sessionId: id, prompt: [{ type: "text", text: "long job" }] });
    await until((u) => u.sessionId === id && u.update.content?.text === "partial");
    await agent.notify(m.session.cancel, { sessionId: id });
    seen.cancelled = (await turn)?.stopReason;
    seen.again = (await call(m.session.prompt, { sessionId: id, prompt: [{ type: "text", text: "again" }] }))?.stopReason;
    const set = (sessionId, configId, value) =>
      call(m.session.setConfigOption, { sessionId, configId, ...(typeof value === "boolean" ? { type: "boolean" } : {}), value });
    const model = await set(id, "model", "claude-sonnet-5-5");
    seen.sameModel = model?.configOptions.map((o) => `${o.id}=${JSON.stringify(o.currentValue)}`);
    await set(id, "model", true);
    await set(id, "auto_approve", "true");
    await set(id, "Model", "claude-sonnet-5-5");
    await set(id, "auto-approve", true);
    await set("nobody", "model", "claude-sonnet-5-5");
    await set("../x", "auto_approve", true);
    // A session that is only stored is taken up again before its option is refused.
    await call(m.session.close, { sessionId: id });
    await set(id, "bogus", true);
    await set(id, "model", "claude-haiku-5-5");
  },

  // What the client announces decides the auth methods and the boolean option; the
  // terminal method and logout work on the env file.
  async capabilities(agent, { call, open, seen }) {
    const announced = [
      {},
      { auth: { terminal: true } },
      { auth: { terminal: false } },
      { _meta: { "terminal-auth": true } },
      { _meta: { "terminal-auth": "true" } },
      { _meta: { "terminal-auth": 1 } },
      { auth: {}, _meta: { "terminal-auth": false } },
    ];
    seen.authMethods = [];
    for (const caps of announced) seen.authMethods.push((await initialize(call, caps)).authMethods);
    seen.options = [];
    for (const caps of [{}, withBooleans, { session: { configOptions: {} } }, { session: {} }]) {
      await initialize(call, caps);
      const made = await open(m.session.new, { cwd, mcpServers: [] });
      seen.options.push(optionIds(made));
      await call(m.session.setConfigOption, { sessionId: made.sessionId, configId: "auto_approve", type: "boolean", value: true });
    }
    const env = `${process.env.DRIVE_DATA}/env`;
    await call(m.authenticate, { methodId: "terminal-setup" });
    await call(m.authenticate, { methodId: "Terminal-Setup" });
    await call(m.logout, {});
    seen.envAfterLogout = existsSync(env);
    seen.listedSignedOut = (await call(m.session.list, {}))?.sessions.length;
    await open(m.session.new, { cwd, mcpServers: [] });
    await call(m.authenticate, { methodId: "terminal-setup" });
    writeFileSync(env, process.env.DRIVE_ENV_TEXT);
    await call(m.authenticate, { methodId: "terminal-setup" });
    seen.afterSetup = optionIds(await open(m.session.new, { cwd, mcpServers: [] }));
    // An env file that cannot be removed fails the logout, after the reload has run.
    rmSync(env);
    mkdirSync(`${env}/kept`, { recursive: true });
    await call(m.logout, {});
    await open(m.session.new, { cwd, mcpServers: [] });
  },

  // Prompts of DRIVE_PROMPT_BYTES each, DRIVE_PROMPTS of them, in one new session.
  async grow(agent, { call, open, seen }) {
    await initialize(call, {});
    seen.sessionId = (await open(m.session.new, { cwd, mcpServers: [] })).sessionId;
    seen.stopReasons = [];
    for (let i = 0; i < Number(process.env.DRIVE_PROMPTS); i++) {
      const text = `${i} `.padEnd(Number(process.env.DRIVE_PROMPT_BYTES), "x");
      const answer = await call(m.session.prompt, { sessionId: seen.sessionId, prompt: [{ type: "text", text }] });
      seen.stopReasons.push(answer?.stopReason ?? null);
    }
  },

  // A later agent lists the sessions and loads DRIVE_SESSION back.
  async reopen(agent, { call, open, seen }) {
    await initialize(call, {});
    seen.listed = (await call(m.session.list, {}))?.sessions.map((s) => s.sessionId);
    const from = seen.updates.length;
    await open(m.session.load, { sessionId: process.env.DRIVE_SESSION, cwd, mcpServers: [] });
    seen.replayed = seen.updates.slice(from).map((n) => `${n.update.sessionUpdate} ${n.update.content?.text?.slice(0, 2) ?? ""}`);
  },

  // A client file answer and an MCP result, each over the agent's line limit, fail
  // their tool calls at once, and the turn goes on to its end.
  async oversized(agent, { call, open, seen }) {
    await initialize(call, { fs: { readTextFile: true, writeTextFile: true } });
    const fixture = new URL("../mcp/fixture_server.mjs", import.meta.url).pathname;
    const big = { name: "big", command: process.execPath, args: [fixture, "oversized"], env: [] };
    const id = (await open(m.session.new, { cwd, mcpServers: [big] })).sessionId;
    const turn = call(m.session.prompt, { sessionId: id, prompt: [{ type: "text", text: "go" }] });
    // Only a hang is caught here: the turn ends at once.
    let timer;
    const hang = new Promise((resolve) => (timer = setTimeout(() => resolve("stuck"), 120000)));
    seen.stopReason = await Promise.race([turn.then((r) => r?.stopReason), hang]);
    clearTimeout(timer);
  },

  // The sign-in page through the client (accepted, declined, failed) and through
  // the desktop's browser when the client does not offer URL pages.
  async signin(agent, { call, seen, note }) {
    const rounds = [
      ["accept", { elicitation: { url: {} } }],
      ["decline", { elicitation: { url: {} } }],
      ["fail", { elicitation: { url: {}, form: {} } }],
      ["none", { elicitation: { url: null, form: {} } }],
      ["none", {}],
    ];
    for (const [mode, caps] of rounds) {
      seen.mode = mode;
      note(`round ${mode}`);
      await initialize(call, caps);
      await call(m.authenticate, { methodId: process.env.DRIVE_METHOD });
      await call(m.logout, {});
    }
  },
};

// The client's side of a URL page: a browser (curl) fetches it, then the answer.
const extend = (client, seen) =>
  client
    .onRequest(acp.methods.client.elicitation.create, ({ params }) => {
      seen.asked = [...(seen.asked ?? []), { mode: params.mode, message: params.message, requestId: typeof params.requestId }];
      seen.events.push(`asked ${seen.mode}`);
      seen.lastElicitation = params.elicitationId;
      if (seen.mode === "fail") throw new acp.RequestError(-32603, "this client shows no pages");
      if (seen.mode === "decline") return { action: "decline" };
      spawn("curl", ["-sL", "--max-time", "20", "-o", "/dev/null", params.url], { stdio: "ignore" });
      return { action: "accept" };
    })
    .onRequest(acp.methods.client.fs.readTextFile, () => ({ content: "x".repeat(70 << 20) }))
    .onRequest(acp.methods.client.fs.writeTextFile, () => ({}))
    .onNotification(acp.methods.client.elicitation.complete, ({ params }) => {
      seen.events.push(`complete ${params.elicitationId === seen.lastElicitation ? "same" : "other"}`);
    });

await driveAgent(process.argv.slice(3), scenarios[process.argv[2]], extend);
