// The floor of agent-server.mjs: an agent on the ACP SDK 2.12.1, over standard input
// and output, that answers session/load by sending a recorded list of session/update
// notifications (argv[2], a JSON file {updates, answer}) and then the recorded answer.
//   node bench/acp_sdk_replay.mjs recorded.json
import { readFileSync } from "node:fs";
import { Readable, Writable } from "node:stream";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../tests/peers/package.json"));
const acp = await import(require.resolve("@agentclientprotocol/sdk"));

// Read and parsed before the client connects, so the load itself only sends.
const recorded = JSON.parse(readFileSync(process.argv[2], "utf8"));

acp
  .agent({ name: "replay-agent" })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: true },
    authMethods: [],
    agentInfo: { name: "replay-agent", version: "1" },
  }))
  .onRequest(acp.methods.agent.session.load, async ({ params, client }) => {
    for (const update of recorded.updates) {
      await client.notify(acp.methods.client.session.update, { sessionId: params.sessionId, update });
    }
    return recorded.answer;
  })
  .connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
