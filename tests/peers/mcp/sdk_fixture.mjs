// An MCP server built on the MCP SDK for the tool-call outcomes a real server will
// not give on demand. Tools:
//   slow   (no annotations) waits for its cancellation and records the reason the
//          SDK handed to its abort signal in the file FIXTURE_LOG
//   fail   (read-only) answers isError with structured content
//   big    (read-only) answers 40,000 ASCII bytes
//   steps  (read-only) sends progress 2, 5 and 10 of 10, then answers
//   die    (read-only) ends the process before answering
import { appendFileSync } from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const log = process.env.FIXTURE_LOG;
const server = new McpServer({ name: "sdk-fixture", version: "1.0.0" });
const readOnly = { readOnlyHint: true };

server.registerTool("slow", { description: "Waits until cancelled" }, async (extra) => {
  await new Promise((resolve) => {
    extra.signal.addEventListener("abort", () => {
      try {
        if (log) appendFileSync(log, `aborted: ${extra.signal.reason}\n`);
      } catch {}  // the test may be gone already
      resolve();
    });
  });
  return { content: [{ type: "text", text: "stopped" }] };
});

server.registerTool("fail", { description: "Fails", annotations: readOnly }, async () => ({
  content: [{ type: "text", text: "bad input" }],
  structuredContent: { path: "/tmp/x" },
  isError: true,
}));

server.registerTool("big", { description: "Large answer", annotations: readOnly }, async () => ({
  content: [{ type: "text", text: "a".repeat(40000) }],
}));

server.registerTool("steps", { description: "Reports progress", annotations: readOnly }, async (extra) => {
  const token = extra._meta?.progressToken;
  const steps = [[2, "Indexing"], [5, "Indexing"], [10, undefined]];
  for (const [progress, message] of steps) {
    const params = { progressToken: token, progress, total: 10 };
    if (message) params.message = message;
    await extra.sendNotification({ method: "notifications/progress", params });
  }
  return { content: [{ type: "text", text: "indexed" }] };
});

server.registerTool("die", { description: "Exits", annotations: readOnly }, async () => {
  process.exit(3);
});

// The client may go away at any moment; that ends this server quietly.
process.stdout.on("error", () => process.exit(0));
process.stdin.on("end", () => process.exit(0));
await server.connect(new StdioServerTransport());
