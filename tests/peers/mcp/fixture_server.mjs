// A scripted MCP server on standard input and output for the cases a real
// server will not produce on demand. The mode (argv[2]) picks the behaviour:
//   silent       never answers anything
//   pages        lists its tools over three pages
//   old-version  answers the handshake with 2025-06-18
//   bad-version  answers the handshake with 1999-01-01
//   hang-list    completes the handshake, never answers tools/list
//   hang-close   ignores the end of its input and keeps running
//   die-on-list  exits when asked for its tools
//   requests     tool "ask" sends the client every server request and reports the answers
//   progress     tool "progress" sends 17 progress notifications, then waits for "release"
//   oversized    read-only tools: "huge" answers with a 70 MiB line (its id first),
//                "huge-id-last" the same with its id last, "small" answers "small"
// It appends every message it receives to the file named by FIXTURE_LOG, if set.
import { appendFileSync } from "node:fs";

const mode = process.argv[2];
const log = process.env.FIXTURE_LOG;
let nextId = 1000;
const waiting = new Map();

function send(msg) {
  process.stdout.write(JSON.stringify({ jsonrpc: "2.0", ...msg }) + "\n");
}
function ask(method, params) {
  const id = nextId++;
  send({ id, method, params });
  return new Promise((resolve) => waiting.set(id, resolve));
}

const tool = (name) => ({ name, description: `tool ${name}`, inputSchema: { type: "object" } });
let release;
const released = new Promise((r) => (release = r));

async function handle(msg) {
  if (log) appendFileSync(log, JSON.stringify(msg) + "\n");
  if (msg.id !== undefined && msg.method === undefined) {
    waiting.get(msg.id)?.(msg);
    return;
  }
  if (mode === "silent" || msg.id === undefined) {
    return;
  }
  switch (msg.method) {
    case "initialize": {
      const version = mode === "old-version" ? "2025-06-18" : mode === "bad-version" ? "1999-01-01" : msg.params.protocolVersion;
      return send({ id: msg.id, result: { protocolVersion: version, capabilities: { tools: {} }, serverInfo: { name: "fixture", version: "1" } } });
    }
    case "tools/list": {
      if (mode === "hang-list") return;
      if (mode === "die-on-list") process.exit(7);
      if (mode === "pages") {
        const cursor = msg.params?.cursor;
        if (!cursor) return send({ id: msg.id, result: { tools: [tool("a1"), tool("a2")], nextCursor: "page-2" } });
        if (cursor === "page-2") return send({ id: msg.id, result: { tools: [tool("b1")], nextCursor: "page-3" } });
        return send({ id: msg.id, result: { tools: [tool("c1")] } });
      }
      if (mode === "oversized") {
        const readOnly = (name) => ({ ...tool(name), annotations: { readOnlyHint: true } });
        return send({ id: msg.id, result: { tools: [readOnly("huge"), readOnly("huge-id-last"), readOnly("small")] } });
      }
      return send({ id: msg.id, result: { tools: [tool("ask"), tool("progress"), tool("release")] } });
    }
    case "tools/call": {
      const name = msg.params.name;
      if (name === "ask") {
        const answers = {};
        for (const [method, params] of [
          ["ping", {}],
          ["roots/list", {}],
          ["sampling/createMessage", { messages: [], maxTokens: 1 }],
          ["elicitation/create", { message: "?", requestedSchema: { type: "object", properties: {} } }],
          ["vendor/unknown", {}],
        ]) {
          const answer = await ask(method, params);
          answers[method] = answer.result ?? { error: answer.error };
        }
        return send({ id: msg.id, result: { content: [{ type: "text", text: JSON.stringify(answers) }] } });
      }
      if (name === "progress") {
        const token = msg.params._meta?.progressToken;
        for (let i = 1; i <= 17; i++)
          send({ method: "notifications/progress", params: { progressToken: token, progress: i, total: 17, message: `step ${i}` } });
        await released;
        return send({ id: msg.id, result: { content: [{ type: "text", text: "progress done" }] } });
      }
      if (mode === "oversized") {
        if (name === "small") return send({ id: msg.id, result: { content: [{ type: "text", text: "small" }] } });
        const result = { content: [{ type: "text", text: "x".repeat(70 << 20) }] };
        const line = name === "huge" ? { jsonrpc: "2.0", id: msg.id, result } : { jsonrpc: "2.0", result, id: msg.id };
        return process.stdout.write(JSON.stringify(line) + "\n");
      }
      if (name === "release") {
        release();
        return send({ id: msg.id, result: { content: [{ type: "text", text: "released" }] } });
      }
      return send({ id: msg.id, error: { code: -32602, message: `unknown tool ${name}` } });
    }
    default:
      return send({ id: msg.id, error: { code: -32601, message: "Method not found" } });
  }
}

let partial = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  partial += chunk;
  let nl;
  while ((nl = partial.indexOf("\n")) >= 0) {
    const line = partial.slice(0, nl);
    partial = partial.slice(nl + 1);
    if (line.trim()) handle(JSON.parse(line));
  }
});
process.stdin.on("end", () => {
  if (mode !== "hang-close") process.exit(0);
});
if (mode === "hang-close") {
  process.on("SIGTERM", () => {});  // ends only by SIGKILL
  setInterval(() => {}, 1000);
}
