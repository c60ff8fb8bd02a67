// An agent on the protocol's own SDK whose behaviour the test picks, for the host's
// client tests. Settings come from the environment:
//   SCENARIO_AUTH       number of sign-in methods it lists (0, 1 or 3)
//   SCENARIO_INIT       "ok" (default), "fail" (error answer) or "silent" (never answers)
//   SCENARIO_STARTS     a file that gets one line per start of this program
//   SCENARIO_INIT_LOG   a file that gets the parameters of each initialize request
//   SCENARIO_LOG        a file that gets one line per session request: method and params
//   SCENARIO_SESSIONS   sessions listed besides those made here (JSON array)
// session/list answers one page with a nextCursor; session/load refuses the ids
// "gone" (-32603) and "locked" (-32000).
// A prompt's text is a command:
//   "exit"                    ends the process while the turn is open
//   "updates N"               N message chunks, then end_turn
//   "permission"              asks for permission, reports the outcome
//   "read PATH [LINE [LIMIT]]" reads through the client, reports content or error
//   "write PATH TEXT"         writes through the client (TEXT: JSON string)
//   "elicit URL"              asks the client to open a sign-in page
//   "fail CODE MESSAGE"       answers the prompt with that error
//   anything else             one chunk echoing it, then end_turn
import { Readable, Writable } from "node:stream";
import { appendFileSync } from "node:fs";
import * as acp from "@agentclientprotocol/sdk";

const authCount = Number(process.env.SCENARIO_AUTH ?? "1");
const initMode = process.env.SCENARIO_INIT ?? "ok";
if (process.env.SCENARIO_STARTS) appendFileSync(process.env.SCENARIO_STARTS, `${process.pid}\n`);
const initLog = process.env.SCENARIO_INIT_LOG;
process.stderr.write("scenario agent started\n");

const methods = [
  { id: "first", name: "First" },
  { id: "second", name: "Second" },
  { id: "third", name: "Third" },
].slice(0, authCount);

let sessions = 0;
const made = [];
const extra = JSON.parse(process.env.SCENARIO_SESSIONS ?? "[]");
const logRequest = (method, params) => {
  if (process.env.SCENARIO_LOG) appendFileSync(process.env.SCENARIO_LOG, JSON.stringify({ method, params }) + "\n");
};
const options = [
  { id: "model", name: "Model", type: "select", currentValue: "m1", options: [{ value: "m1", name: "M1" }] },
];
const report = (err) => ({ code: err.code, message: err.message, data: err.data ?? null });

const app = acp
  .agent({ name: "scenario-agent" })
  .onRequest(acp.methods.agent.initialize, async ({ params }) => {
    if (initLog) appendFileSync(initLog, JSON.stringify(params) + "\n");
    if (initMode === "fail") throw new acp.RequestError(-32603, "Internal error", "init refused");
    if (initMode === "silent") await new Promise(() => {});
    return {
      protocolVersion: acp.PROTOCOL_VERSION,
      agentCapabilities: { loadSession: true },
      authMethods: methods,
      agentInfo: { name: "scenario-agent", version: "0.0.1" },
      _meta: { sawInit: params },
    };
  })
  .onRequest(acp.methods.agent.session.new, ({ params }) => {
    logRequest("session/new", params);
    const sessionId = `s-${++sessions}`;
    made.unshift({ sessionId, cwd: params.cwd, title: `title ${sessionId}`, updatedAt: "2026-01-01T00:00:00Z" });
    return { sessionId, configOptions: options };
  })
  .onRequest(acp.methods.agent.session.load, ({ params }) => {
    logRequest("session/load", params);
    if (params.sessionId === "gone") throw new acp.RequestError(-32603, "Internal error", "no such session");
    if (params.sessionId === "locked") throw new acp.RequestError(-32000, "Authentication required");
    return {};
  })
  .onRequest(acp.methods.agent.session.setConfigOption, ({ params }) => {
    logRequest("session/set_config_option", params);
    if (params.configId === "bad") throw new acp.RequestError(-32602, "Invalid params", "unknown config option bad");
    if (params.type === "boolean")
      return { configOptions: [{ id: params.configId, name: "Switch", type: "boolean", currentValue: params.value }] };
    return {
      configOptions: [
        { ...options[0], currentValue: params.value, options: [{ value: params.value, name: "Chosen" }] },
      ],
    };
  })
  .onRequest(acp.methods.agent.session.list, ({ params }) => {
    logRequest("session/list", params);
    return { sessions: [...made, ...extra], nextCursor: "page-2" };
  })
  .onNotification(acp.methods.agent.session.cancel, () => {})
  .onRequest(acp.methods.agent.authenticate, ({ params }) => {
    logRequest("authenticate", params);
    if (params.methodId !== "first") throw new acp.RequestError(-32000, "Authentication required");
    return {};
  })
  .onRequest(acp.methods.agent.logout, ({ params }) => {
    logRequest("logout", params);
    return {};
  })
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    const text = params.prompt.map((b) => b.text ?? "").join("");
    const [cmd, ...rest] = text.split(" ");
    const say = (t) =>
      client.notify(acp.methods.client.session.update, {
        sessionId: params.sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: t } },
      });
    if (cmd === "exit") {
      await say("leaving");
      setTimeout(() => process.exit(3), 50);
      return await new Promise(() => {});
    }
    if (cmd === "updates") {
      for (let i = 0; i < Number(rest[0]); i++) await say(`u${i}`);
    } else if (cmd === "permission") {
      const answer = await client.request(acp.methods.client.session.requestPermission, {
        sessionId: params.sessionId,
        toolCall: { toolCallId: "call-1", title: "<b>write</b> a.txt" },
        options: [
          { optionId: "allow", name: "Allow", kind: "allow_once" },
          { optionId: "reject", name: "Reject", kind: "reject_once" },
        ],
      });
      await say(JSON.stringify(answer.outcome));
    } else if (cmd === "read") {
      const req = { sessionId: params.sessionId, path: rest[0] };
      if (rest[1] !== undefined && rest[1] !== "-") req.line = Number(rest[1]);
      if (rest[2] !== undefined) req.limit = Number(rest[2]);
      try {
        const r = await client.request(acp.methods.client.fs.readTextFile, req);
        await say(JSON.stringify({ content: r.content }));
      } catch (err) {
        await say(JSON.stringify({ error: report(err) }));
      }
    } else if (cmd === "write") {
      try {
        await client.request(acp.methods.client.fs.writeTextFile, {
          sessionId: params.sessionId,
          path: rest[0],
          content: JSON.parse(rest.slice(1).join(" ")),
        });
        await say(JSON.stringify({ written: true }));
      } catch (err) {
        await say(JSON.stringify({ error: report(err) }));
      }
    } else if (cmd === "elicit") {
      const r = await client.request(acp.methods.client.elicitation.create, {
        sessionId: params.sessionId,
        mode: "url",
        elicitationId: "e-1",
        url: rest.join(" "),
        message: "Sign in",
      });
      await say(JSON.stringify(r));
    } else if (cmd === "fail") {
      throw new acp.RequestError(Number(rest[0]), rest.slice(1).join(" "));
    } else {
      await say(`echo ${text}`);
    }
    return { stopReason: "end_turn" };
  });

app.connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
