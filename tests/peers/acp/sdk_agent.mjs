// An agent written on the protocol's own SDK, spoken to over standard input and
// output. It checks every message it receives against the client schema.
// A prompt whose text is "exit" ends the process while the request is open.
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";
import { makeChecker, tap, tapWritable } from "./schema_check.mjs";

const checker = makeChecker();
const input = tap(Readable.toWeb(process.stdin), checker.checkText);
const output = tapWritable(Writable.toWeb(process.stdout), checker.noteText);
process.stderr.write("sdk agent started\n");

const app = acp
  .agent({ name: "sdk-test-agent" })
  .onRequest(acp.methods.agent.initialize, ({ params }) => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false },
    authMethods: [
      { id: "first", name: "First" },
      { id: "second", name: "Second" },
      { id: "third", name: "Third" },
    ],
    agentInfo: { name: "sdk-test-agent", version: "0.0.1" },
    _meta: { sawClientInfo: params.clientInfo ?? null, sawCapabilities: params.clientCapabilities },
  }))
  .onRequest(acp.methods.agent.session.new, ({ params }) => ({ sessionId: `session-in-${params.cwd}` }))
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    const text = params.prompt.map((b) => b.text ?? "").join("");
    if (text === "exit") {
      process.stderr.write("leaving mid-request\n");
      process.exit(3);
    }
    const say = (t) =>
      client.notify(acp.methods.client.session.update, {
        sessionId: params.sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } },
      });
    for (const word of ["one", "two", "three"]) await say(word);
    const permission = await client.request(acp.methods.client.session.requestPermission, {
      sessionId: params.sessionId,
      toolCall: { toolCallId: "call-1", title: "`ls` in /tmp" },
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "reject", name: "Reject", kind: "reject_once" },
      ],
    });
    const file = await client.request(acp.methods.client.fs.readTextFile, {
      sessionId: params.sessionId,
      path: "/tmp/example.txt",
    });
    await say(`permission ${JSON.stringify(permission.outcome)} file ${JSON.stringify(file.content)}`);
    return { stopReason: "end_turn", _meta: { schemaErrors: checker.errors } };
  });

app.connect(acp.ndJsonStream(output, input));
