// An MCP server over standard input and output, on the MCP SDK's transport, whose
// one tool answers whatever result its caller asks for: the SDK's own server would
// refuse to send a result that breaks the protocol, and this one sends it unchanged.
// Tool "answer" (read-only) answers with its argument "result" as the result.
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const transport = new StdioServerTransport();
const reply = (id, body) => transport.send({ jsonrpc: "2.0", id, ...body });

transport.onmessage = (msg) => {
  if (msg.id === undefined || msg.method === undefined) return;
  switch (msg.method) {
    case "initialize":
      return reply(msg.id, {
        result: { protocolVersion: msg.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: "raw", version: "1" } },
      });
    case "tools/list":
      return reply(msg.id, {
        result: { tools: [{ name: "answer", inputSchema: { type: "object" }, annotations: { readOnlyHint: true } }] },
      });
    case "tools/call":
      return reply(msg.id, { result: msg.params.arguments?.result });
    default:
      return reply(msg.id, { error: { code: -32601, message: "Method not found" } });
  }
};
process.stdout.on("error", () => process.exit(0));
process.stdin.on("end", () => process.exit(0));
await transport.start();
