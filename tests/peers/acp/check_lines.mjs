// Reads newline-delimited JSON-RPC messages that one side emitted from standard
// input and prints the protocol schema's complaints about them as a JSON array.
import { makeChecker } from "./schema_check.mjs";

const checker = makeChecker();
let text = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => { text += chunk; });
process.stdin.on("end", () => {
  checker.checkText(text.endsWith("\n") ? text : text + "\n");
  process.stdout.write(JSON.stringify(checker.errors));
});
