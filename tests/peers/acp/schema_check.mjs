// Validates each newline-delimited message a side emits against the protocol's own
// JSON schema, method by method (the generic message schema admits any extension
// payload, so it would pass nearly anything). Answers are checked against the
// result type of the request they answer, learned from the other direction.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { Readable, Writable } from "node:stream";
import Ajv2020 from "ajv/dist/2020.js";

const require = createRequire(import.meta.url);
const schemaPath = require.resolve("@agentclientprotocol/sdk/schema/v1/schema.json");
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));

export function lineSplitter(onMessage) {
  // The pieces of the unfinished line: a long line is searched and joined once.
  let pieces = [];
  return (text) => {
    let start = 0;
    let nl;
    while ((nl = text.indexOf("\n", start)) >= 0) {
      pieces.push(text.slice(start, nl));
      const line = pieces.join("");
      pieces = [];
      start = nl + 1;
      if (line.trim()) onMessage(line);
    }
    if (start < text.length) pieces.push(text.slice(start));
  };
}

export function makeChecker() {
  const ajv = new Ajv2020({ strict: false, validateFormats: false });
  ajv.addSchema({ $id: "acp", $defs: schema.$defs });
  const paramsOf = new Map();
  const resultOf = new Map();
  for (const [name, def] of Object.entries(schema.$defs)) {
    const method = def["x-method"];
    if (!method) continue;
    if (name.endsWith("Response")) resultOf.set(method, `acp#/$defs/${name}`);
    else paramsOf.set(method, `acp#/$defs/${name}`);
  }
  const errorRef = "acp#/$defs/Error";
  const askedByPeer = new Map();
  const errors = [];
  const check = (ref, value, line) => {
    const validate = ajv.getSchema(ref);
    if (!validate(value)) errors.push(`${line.slice(0, 300)} :: ${ajv.errorsText(validate.errors)}`);
  };
  return {
    errors,
    // What the checked side emits.
    checkText: lineSplitter((line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        errors.push(`not JSON: ${line.slice(0, 200)}`);
        return;
      }
      if (msg.jsonrpc !== "2.0") errors.push(`no jsonrpc 2.0: ${line.slice(0, 200)}`);
      if (typeof msg.method === "string") {
        const ref = paramsOf.get(msg.method);
        if (ref) check(ref, msg.params, line);
      } else if ("error" in msg) {
        check(errorRef, msg.error, line);
      } else {
        const method = askedByPeer.get(JSON.stringify(msg.id));
        const ref = method && resultOf.get(method);
        if (ref) check(ref, msg.result, line);
        else if (!method) errors.push(`answer to a request never asked: ${line.slice(0, 200)}`);
      }
    }),
    // What the other side emits: its requests, whose answers are checked.
    noteText: lineSplitter((line) => {
      try {
        const msg = JSON.parse(line);
        if (typeof msg.method === "string" && "id" in msg) askedByPeer.set(JSON.stringify(msg.id), msg.method);
      } catch {}
    }),
  };
}

// A web stream that shows what passes through to `see`.
export function tap(readable, see) {
  const decoder = new TextDecoder();
  return readable.pipeThrough(
    new TransformStream({
      transform(chunk, controller) {
        see(decoder.decode(chunk, { stream: true }));
        controller.enqueue(chunk);
      },
    }),
  );
}

// A writable that shows what passes through to `see` before `writable` gets it.
export function tapWritable(writable, see) {
  const decoder = new TextDecoder();
  const t = new TransformStream({
    transform(chunk, controller) {
      see(decoder.decode(chunk, { stream: true }));
      controller.enqueue(chunk);
    },
  });
  t.readable.pipeTo(writable);
  return t.writable;
}

// An agent program (argv) joined over its standard input and output: `stream` for the
// SDK's connection, with every message the agent emits checked (and its text shown to
// `see`); `report(seen)` prints what was seen with the schema errors as one JSON line
// and ends this process.
export function checkedChild(argv, ndJsonStream, see = () => {}) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "inherit"] });
  const checker = makeChecker();
  const input = tap(Readable.toWeb(child.stdout), (text) => (checker.checkText(text), see(text)));
  const output = tapWritable(Writable.toWeb(child.stdin), checker.noteText);
  return {
    stream: ndJsonStream(output, input),
    report(seen) {
      seen.schemaErrors = checker.errors;
      child.stdin.end();
      process.stdout.write(JSON.stringify(seen) + "\n");
      process.exit(0);
    },
  };
}
