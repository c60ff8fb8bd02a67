// Reads the results the conformance tool saved (one folder per scenario, with
// checks.json) and fails unless every check passed. One difference is ours by
// design: initialize announces protocol version 2026-07-28, newer than the tool
// knows, and the tool's server answers with one it supports, which we accept.
// One warning is the machine's, not the client's: a reconnection that waited the
// retry time and came "slightly late" (the tool's own word; it fails one that is
// early or more than twice the retry time), as on a loaded machine.
import fs from "node:fs";
import path from "node:path";

const [dir, ...scenarios] = process.argv.slice(2);
const allowed = (scenario, check) =>
  (scenario === "initialize" &&
    check.id === "mcp-client-initialization" &&
    check.errorMessage === "Version mismatch: expected 2025-11-25, got 2026-07-28") ||
  (scenario === "sse-retry" &&
    check.id === "client-sse-retry-timing" &&
    check.status === "WARNING" &&
    check.details?.slightlyLate === true &&
    check.details?.tooEarly === false &&
    check.details?.veryLate === false);

let failed = 0;
for (const scenario of scenarios) {
  const log = fs.readFileSync(path.join(dir, `${scenario}.log`), "utf8");
  const saved = fs.readdirSync(dir).find((d) => d.startsWith(`${scenario}-`));
  if (!saved) {
    console.log(`✗ ${scenario}: no results\n${log}`);
    failed++;
    continue;
  }
  const checks = JSON.parse(fs.readFileSync(path.join(dir, saved, "checks.json"), "utf8"));
  const bad = checks.filter((c) => (c.status === "FAILURE" || c.status === "WARNING") && !allowed(scenario, c));
  const passed = checks.filter((c) => c.status === "SUCCESS").length;
  const clientFailed = /Client exited with code|Client timed out/.test(log);
  if (bad.length > 0 || clientFailed || checks.length === 0) {
    failed++;
    console.log(`✗ ${scenario}: ${passed} passed`);
    for (const c of bad) console.log(`  ${c.status} ${c.id}: ${c.errorMessage ?? c.description}`);
    console.log(log);
  } else {
    const kept = checks.length - bad.length - checks.filter((c) => c.status !== "FAILURE" && c.status !== "WARNING").length;
    console.log(`✓ ${scenario}: ${passed} checks passed${kept ? `, ${kept} known difference` : ""}`);
  }
}
process.exit(failed > 0 ? 1 : 0);
