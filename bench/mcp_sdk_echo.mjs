// The peer of mcp_bench: the MCP SDK's own client making the same `echo` calls
// over stdio (node mcp_sdk_echo.mjs COUNT PROGRAM ARGS...) or streamable HTTP
// (node mcp_sdk_echo.mjs COUNT http://...).
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../tests/peers/package.json"));
const { Client } = await import(require.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(require.resolve("@modelcontextprotocol/sdk/client/stdio.js"));
const { StreamableHTTPClientTransport } = await import(require.resolve("@modelcontextprotocol/sdk/client/streamableHttp.js"));

const [count, command, ...args] = process.argv.slice(2);
let t0 = performance.now();
const client = new Client({ name: "sdk-bench", version: "1" });
await client.connect(
  command.startsWith("http://")
    ? new StreamableHTTPClientTransport(new URL(command))
    : new StdioClientTransport({ command, args, stderr: "inherit" }),
);
await client.listTools();
const connectMs = performance.now() - t0;
let ok = 0;
t0 = performance.now();
for (let i = 0; i < Number(count); i++) {
  const r = await client.callTool({ name: "echo", arguments: { message: "hello" } });
  if (!r.isError) ok++;
}
const callsMs = performance.now() - t0;
await client.close();
console.log(JSON.stringify({ client: "mcp-sdk", count: Number(count), ok, connect_ms: connectMs, calls_ms: callsMs }));
