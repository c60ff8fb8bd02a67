// The peer of jsonrpc_bench: two Node processes joined by the ACP SDK's own
// newline-delimited stream, the same workload (N notifications each way).
//   node acp_sdk_pair.mjs N        the client; starts the agent as a child
//   node acp_sdk_pair.mjs agent    the agent
import { spawn } from "node:child_process";
import { Readable, Writable } from "node:stream";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../tests/peers/package.json"));
const acp = await import(require.resolve("@agentclientprotocol/sdk"));
const same = (p) => p;
const tick = (n) => ({ sessionId: "bench", n });

if (process.argv[2] === "agent") {
  let ticks = 0;
  acp
    .agent({ name: "bench-agent" })
    .onNotification("_bench/tick", same, () => {
      ticks++;
    })
    .onRequest("_bench/count", same, () => ({ count: ticks }))
    .onRequest("_bench/flood", same, async ({ params, client }) => {
      for (let i = 0; i < params.n; i++) client.notify("_bench/tock", tick(i));
      return {};
    })
    .connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
} else {
  const n = Number(process.argv[2] ?? 100000);
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), "agent"], { stdio: ["pipe", "pipe", "inherit"] });
  let tocks = 0;
  const rssBefore = process.memoryUsage().rss;
  const out = await acp
    .client({ name: "bench-client" })
    .onNotification("_bench/tock", same, () => {
      tocks++;
    })
    .connectWith(acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout)), async (agent) => {
      // Rounds of ROUND messages, each closed by a request, as jsonrpc_bench does.
      const ROUND = 10000;
      let t0 = performance.now();
      let count;
      for (let sent = 0; sent < n; ) {
        for (const end = Math.min(n, sent + ROUND); sent < end; sent++) agent.notify("_bench/tick", tick(sent));
        count = await agent.request("_bench/count", {});
      }
      const toAgent = performance.now() - t0;
      t0 = performance.now();
      for (let asked = 0; asked < n; asked += ROUND) await agent.request("_bench/flood", { n: Math.min(ROUND, n - asked) });
      const toClient = performance.now() - t0;
      return { to_agent_ms: toAgent, to_client_ms: toClient, counted: count.count };
    });
  // Notifications handled before the flood's answer.
  console.log(JSON.stringify({ mode: "acp-sdk-pipe", n, ...out, back: tocks, rss_before_kib: rssBefore >> 10, rss_after_kib: process.memoryUsage().rss >> 10 }));
  child.kill();
}
