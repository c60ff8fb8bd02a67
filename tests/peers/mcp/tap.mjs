// Runs an MCP server (argv[2..]) behind a tap: every line the client sends is
// appended to the file TAP_LOG before the server gets it, so a test can see what
// reached the server.
import { spawn } from "node:child_process";
import { appendFileSync } from "node:fs";

const child = spawn(process.execPath, process.argv.slice(2), { stdio: ["pipe", "inherit", "inherit"] });
const log = process.env.TAP_LOG;
let partial = "";
process.stdin.on("data", (chunk) => {
  partial += chunk.toString("utf8");
  let nl;
  while ((nl = partial.indexOf("\n")) >= 0) {
    const line = partial.slice(0, nl + 1);
    partial = partial.slice(nl + 1);
    if (log) appendFileSync(log, line);
    child.stdin.write(line);
  }
});
process.stdin.on("end", () => child.stdin.end());
child.on("exit", (code) => process.exit(code ?? 1));
process.on("SIGTERM", () => child.kill("SIGTERM"));
