// An MCP server over streamable HTTP on 127.0.0.1 (a port of the system's
// choosing, printed as "PORT <n>"), built on the MCP SDK, plus raw modes for
// broken servers. Mode (argv[2]):
//   json        answers POSTs with JSON bodies
//   sse         answers POSTs with event streams
//   html        answers every POST with an HTML page
//   broken-sse  answers with an event stream whose data is not JSON, then ends
//   status      answers every POST with 500 and a body
//   redirect    answers with a redirect to another origin (127.0.0.2)
// Every request is appended to the file named by FIXTURE_LOG, as one JSON line
// {method, path, headers} (header names lower-cased).
import http from "node:http";
import { randomUUID } from "node:crypto";
import { appendFileSync } from "node:fs";
import { z } from "zod";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

const mode = process.argv[2];
const logFile = process.env.FIXTURE_LOG;
const record = (req) => {
  if (logFile) appendFileSync(logFile, JSON.stringify({ method: req.method, path: req.url, headers: req.headers }) + "\n");
};

function makeServer() {
  const server = new McpServer({ name: "http-fixture", version: "1.0.0" });
  server.registerTool("echo", { description: "Echoes", inputSchema: { message: z.string() } }, async ({ message }) => ({
    content: [{ type: "text", text: `Echo: ${message}` }],
  }));
  server.registerTool("progress", { description: "Reports progress", inputSchema: {} }, async (_args, extra) => {
    const token = extra._meta?.progressToken;
    for (let i = 1; i <= 3; i++)
      await extra.sendNotification({ method: "notifications/progress", params: { progressToken: token, progress: i, total: 3 } });
    return { content: [{ type: "text", text: "progress done" }] };
  });
  server.registerTool("ask", { description: "Pings the client", inputSchema: {} }, async (_args, extra) => {
    const answer = await extra.sendRequest({ method: "ping" }, EmptyResultSchema);
    return { content: [{ type: "text", text: `client answered ${JSON.stringify(answer)}` }] };
  });
  return server;
}

const transports = new Map();
const readBody = (req) =>
  new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data));
  });

const httpServer = http.createServer(async (req, res) => {
  record(req);
  if (mode === "html") {
    await readBody(req);
    res.writeHead(200, { "content-type": "text/html" });
    return res.end("<html><body>Sign in first</body></html>");
  }
  if (mode === "status") {
    await readBody(req);
    res.writeHead(500, { "content-type": "text/plain" });
    return res.end("the server broke");
  }
  if (mode === "redirect") {
    await readBody(req);
    res.writeHead(307, { location: `http://127.0.0.2:${httpServer.address().port}/mcp` });
    return res.end();
  }
  if (mode === "broken-sse") {
    await readBody(req);
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.write("event: message\ndata: {this is not json\n\n");
    return res.end();
  }
  const sessionId = req.headers["mcp-session-id"];
  let transport = sessionId && transports.get(sessionId);
  if (!transport) {
    if (req.method !== "POST" || sessionId) {
      res.writeHead(sessionId ? 404 : 400).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: mode === "json",
      onsessioninitialized: (id) => transports.set(id, transport),
    });
    transport.onclose = () => transport.sessionId && transports.delete(transport.sessionId);
    await makeServer().connect(transport);
  }
  await transport.handleRequest(req, res);
});

httpServer.listen(0, "127.0.0.1", () => {
  process.stdout.write(`PORT ${httpServer.address().port}\n`);
});
