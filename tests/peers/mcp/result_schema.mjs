// The MCP SDK's own judgement of tools/call results: reads one JSON result a line
// and prints, a line each, "accepted" or "refused" by the SDK's CallToolResultSchema
// (the schema its client reads a tool call's answer with).
import { createInterface } from "node:readline";
import { CallToolResultSchema } from "@modelcontextprotocol/sdk/types.js";

for await (const line of createInterface({ input: process.stdin })) {
  console.log(CallToolResultSchema.safeParse(JSON.parse(line)).success ? "accepted" : "refused");
}
