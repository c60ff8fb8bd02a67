// Drives an agent program (argv[2]) with the protocol SDK's client over its
// standard input and output, checks every message the agent emits against the
// agent schema, and prints one JSON line with what it saw.
import * as acp from "@agentclientprotocol/sdk";
import { checkedChild } from "./schema_check.mjs";

const agentProgram = checkedChild(process.argv.slice(2), acp.ndJsonStream);

const seen = { updates: [], permissionQuestions: [] };
const app = acp
  .client({ name: "sdk-test-client" })
  .onNotification(acp.methods.client.session.update, ({ params }) => {
    seen.updates.push(params.update.content?.text ?? params.update.sessionUpdate);
  })
  .onRequest(acp.methods.client.session.requestPermission, ({ params }) => {
    seen.permissionQuestions.push(params.toolCall.title);
    return { outcome: { outcome: "selected", optionId: params.options[0].optionId } };
  });

try {
  await app.connectWith(agentProgram.stream, async (agent) => {
    const init = await agent.request(acp.methods.agent.initialize, {
      protocolVersion: acp.PROTOCOL_VERSION,
      clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
      clientInfo: { name: "sdk-test-client", version: "1" },
    });
    seen.initialize = init;
    const session = await agent.request(acp.methods.agent.session.new, { cwd: "/tmp", mcpServers: [] });
    seen.sessionId = session.sessionId;
    const answer = await agent.request(acp.methods.agent.session.prompt, {
      sessionId: session.sessionId,
      prompt: [{ type: "text", text: "hello" }],
    });
    seen.stopReason = answer.stopReason;
    try {
      await agent.request("_vorel/unknown", {});
    } catch (e) {
      seen.unknown = { code: e.code, message: e.message, data: e.data };
    }
    try {
      await agent.request(acp.methods.agent.session.prompt, { sessionId: 5 });
    } catch (e) {
      seen.badParams = { code: e.code };
    }
  });
} catch (e) {
  seen.failure = String(e?.stack ?? e);
}
agentProgram.report(seen);
