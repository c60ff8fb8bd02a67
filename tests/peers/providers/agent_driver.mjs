// The shared half of the agent drivers: starts the stdio agent (argv), joins the
// protocol SDK's client to it with every message the agent emits checked against the
// protocol's JSON schema, runs `body`, and prints one JSON line of what was seen
// (`wire` holds the session/update lines as the agent wrote them, members in order).
import * as acp from "@agentclientprotocol/sdk";
import { checkedChild, lineSplitter } from "../acp/schema_check.mjs";

// `extend(client, seen)` may add handlers to the client; `body(agent, d)` gets the
// agent side and the helpers: `call` (answers or records the error), `open` (the same
// for new, load and resume, see below), `note`, `seen`, and `until(test)`, which
// resolves with the first later update that passes `test`.
export async function driveAgent(argv, body, extend = (client) => client) {
  const seen = { events: [], updates: [], wire: [] };
  const keepUpdates = lineSplitter((line) => line.includes('"method":"session/update"') && seen.wire.push(line));
  const agentProgram = checkedChild(argv, acp.ndJsonStream, keepUpdates);

  const note = (e) => seen.events.push(e);
  const call = async (agent, method, params) => {
    try {
      const r = await agent.request(method, params);
      note(`answer ${method}`);
      return r;
    } catch (e) {
      const detail = typeof e.data === "string" ? e.data : e.data === undefined ? e.message : JSON.stringify(e.data);
      note(`error ${method} ${e.code} ${detail}`);
      return null;
    }
  };
  let waiters = [];
  const until = (test) => new Promise((resolve) => waiters.push({ test, resolve }));
  // The session's commands follow the answer that opens it, and the agent handles
  // requests side by side: a next request sent at once could overtake them. A call
  // that opens a session therefore returns once its commands have arrived too.
  const open = async (agent, method, params) => {
    const from = seen.updates.length;
    const r = await call(agent, method, params);
    const id = r?.sessionId ?? params.sessionId;
    const commands = (n) => n.sessionId === id && n.update.sessionUpdate === "available_commands_update";
    if (r && !seen.updates.slice(from).some(commands)) await until(commands);
    return r;
  };
  const client = acp.client({ name: "drive-client" }).onNotification(acp.methods.client.session.update, ({ params }) => {
    const u = params.update;
    seen.updates.push(params);
    waiters = waiters.filter((w) => !(w.test(params) && (w.resolve(params), true)));
    note(`update ${u.sessionUpdate}${u.content?.text ? " " + u.content.text : ""}${u.status ? " " + u.status : ""}`);
  });
  try {
    await extend(client, seen).connectWith(agentProgram.stream, (agent) =>
      body(agent, {
        call: (method, params) => call(agent, method, params),
        open: (method, params) => open(agent, method, params),
        note,
        seen,
        until,
      }),
    );
  } catch (e) {
    seen.failure = String(e?.stack ?? e);
  }
  agentProgram.report(seen);
}
