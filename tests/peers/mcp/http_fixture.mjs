// An MCP server over streamable HTTP on the MCP SDK, bound to 127.0.0.1 on a port
// the system picks; prints {"port": N} once listening. Routes:
//   /json/mcp, /sse/mcp  the SDK's transport with sessions, answering with JSON or
//                        with event streams. Tools: "echo" {message}, and "ask",
//                        which sends the client roots/list (on the call's own event
//                        stream in the SSE mode, on the standalone GET stream in the
//                        JSON mode) and answers with the client's answer;
//                        "slow" runs until the client cancels it.
//   /html                a web page instead of MCP
//   /silent              takes the request and never answers
//   /broken-sse          an event stream whose message is not JSON
//   /status/N            status N with a JSON-RPC error body
//   /moved?to=URL        307 to URL
//   /hang-delete/mcp     the SSE mode, but a DELETE is never answered
//   /huge-event/mcp      written by hand, without sessions: tool "huge" answers with
//                        one event of 70 data lines of 1 MiB each, "small" with "small"
//   /journal             every request so far: method, path, raw headers and the
//                        time it came (milliseconds since 1970)
//   /cancelled           the reasons of the cancelled "slow" calls
import http from "node:http";
import { randomUUID } from "node:crypto";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../package.json"));
const { Server } = await import(require.resolve("@modelcontextprotocol/sdk/server/index.js"));
const { StreamableHTTPServerTransport } = await import(
  require.resolve("@modelcontextprotocol/sdk/server/streamableHttp.js")
);
const { ListToolsRequestSchema, CallToolRequestSchema, ListRootsResultSchema } = await import(
  require.resolve("@modelcontextprotocol/sdk/types.js")
);

const journal = [];
const cancelled = [];
const sessions = new Map();

function makeServer(json) {
  const server = new Server({ name: "http-fixture", version: "1" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
      { name: "echo", description: "echoes", inputSchema: { type: "object", properties: { message: { type: "string" } } } },
      { name: "ask", description: "asks the client", inputSchema: { type: "object" } },
      { name: "slow", description: "never ends by itself", inputSchema: { type: "object" } },
    ],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (req, extra) => {
    if (req.params.name === "echo") return { content: [{ type: "text", text: `Echo: ${req.params.arguments?.message}` }] };
    if (req.params.name === "slow") {
      await new Promise((resolve) =>
        extra.signal.addEventListener("abort", () => {
          cancelled.push(String(extra.signal.reason));
          resolve();
        }),
      );
      return { content: [{ type: "text", text: "cancelled" }] };
    }
    const answer = json
      ? await server.request({ method: "roots/list" }, ListRootsResultSchema)
      : await extra.sendRequest({ method: "roots/list" }, ListRootsResultSchema);
    return { content: [{ type: "text", text: JSON.stringify(answer) }] };
  });
  return server;
}

async function readBody(req) {
  let text = "";
  for await (const chunk of req) text += chunk;
  return text;
}

async function hugeEvent(req, res) {
  if (req.method === "DELETE") return res.end();
  if (req.method !== "POST") {
    res.statusCode = 405;
    return res.end();
  }
  const msg = JSON.parse(await readBody(req));
  if (msg.id === undefined) {
    res.statusCode = 202;
    return res.end();
  }
  const answer = (result) => {
    res.setHeader("Content-Type", "text/event-stream");
    // One message cut into data lines, each under any line limit; joined, far over it.
    const text = JSON.stringify({ jsonrpc: "2.0", id: msg.id, result });
    const piece = 1 << 20;
    for (let at = 0; at < text.length; at += piece) res.write(`data: ${text.slice(at, at + piece)}\n`);
    res.end("\n");
  };
  if (msg.method === "initialize")
    return answer({ protocolVersion: msg.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: "huge", version: "1" } });
  if (msg.method === "tools/list")
    return answer({ tools: ["huge", "small"].map((name) => ({ name, inputSchema: { type: "object" } })) });
  const size = msg.params?.name === "huge" ? 70 << 20 : 0;
  return answer({ content: [{ type: "text", text: size ? "x".repeat(size) : "small" }] });
}

async function mcp(req, res, json) {
  const id = req.headers["mcp-session-id"];
  let transport = id ? sessions.get(id) : undefined;
  if (!transport) {
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: json,
      onsessioninitialized: (sid) => sessions.set(sid, transport),
    });
    await makeServer(json).connect(transport);
  }
  await transport.handleRequest(req, res);
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  journal.push({ method: req.method, path: url.pathname, headers: req.rawHeaders, at: Date.now() });
  const p = url.pathname;
  if (p === "/journal") {
    res.setHeader("Content-Type", "application/json");
    return res.end(JSON.stringify(journal));
  }
  if (p === "/cancelled") {
    res.setHeader("Content-Type", "application/json");
    return res.end(JSON.stringify(cancelled));
  }
  if (p === "/json/mcp") return mcp(req, res, true);
  if (p === "/sse/mcp") return mcp(req, res, false);
  if (p === "/hang-delete/mcp") return req.method === "DELETE" ? undefined : mcp(req, res, false);
  if (p === "/huge-event/mcp") return hugeEvent(req, res);
  if (p === "/silent") return;
  if (p === "/html") {
    res.setHeader("Content-Type", "text/html");
    return res.end("<html><body>Sign in</body></html>");
  }
  if (p === "/broken-sse") {
    res.setHeader("Content-Type", "text/event-stream");
    res.write("event: message\ndata: <html>not json</html>\n\n");
    return;  // left open: the client must not wait for its end
  }
  if (p.startsWith("/status/")) {
    res.statusCode = Number(p.slice(8));
    res.setHeader("Content-Type", "application/json");
    return res.end(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32000, message: "Bad Request: go away" } }));
  }
  if (p === "/moved") {
    res.statusCode = 307;
    res.setHeader("Location", url.searchParams.get("to"));
    return res.end();
  }
  res.statusCode = 404;
  res.end();
});
server.listen(0, "127.0.0.1", () => console.log(JSON.stringify({ port: server.address().port })));
