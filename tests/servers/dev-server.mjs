// The loopback servers that tests talk to: the Dev origin (127.0.0.1:3000), a
// second origin on another port and, when asked, the Dev cloud API (localhost:8088,
// on both loopback addresses). Every module in routes/ adds handlers; each
// request goes to the first handler that takes it, and every request's
// Authorization headers are written to the journal (one JSON line each).
//
//   node dev-server.mjs --state <dir> [--port 3000] [--other-port 3001] [--cloud-port 8088] [--tls-port 3443]
//
// <dir> holds the server's state: git/ (bare repositories), token (the accepted
// Git token), journal.jsonl, and tls/{cert,key}.pem when a TLS port is asked for.
// Prints "ready" on standard output once every listener is bound.
import { appendFileSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath, pathToFileURL } from 'node:url';

const { values } = parseArgs({
  options: {
    state: { type: 'string' },
    port: { type: 'string', default: '3000' },
    'other-port': { type: 'string', default: '3001' },
    'cloud-port': { type: 'string' },
    'tls-port': { type: 'string' },
    host: { type: 'string', default: '127.0.0.1' },
  },
});
if (!values.state) {
  console.error('--state <dir> is required');
  process.exit(2);
}

const here = fileURLToPath(new URL('.', import.meta.url));
const routesDir = join(here, 'routes');
const modules = [];
for (const file of readdirSync(routesDir).filter((f) => f.endsWith('.mjs')).sort()) {
  modules.push(await import(pathToFileURL(join(routesDir, file)).href));
}

function journal(origin, req) {
  const authorization = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    if (req.rawHeaders[i].toLowerCase() === 'authorization') authorization.push(req.rawHeaders[i + 1]);
  }
  const line = JSON.stringify({ origin, method: req.method, url: req.url, authorization });
  appendFileSync(join(values.state, 'journal.jsonl'), line + '\n');
}

function listen(origin, server, port, host = values.host) {
  // Node closes an idle connection after 5 s; Git clients reuse the connection of
  // their first request for the push that follows, which can take longer to pack.
  // 75 s is a common front server's keep-alive.
  server.keepAliveTimeout = 75_000;
  server.on('request', async (req, res) => {
    journal(origin, req);
    const ctx = { origin, state: values.state, host: values.host, ports: values };
    try {
      for (const m of modules) {
        if (await m.handle(req, res, ctx)) return;
      }
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
    } catch (e) {
      console.error(e);
      if (!res.headersSent) res.writeHead(500).end(String(e));
      else res.destroy();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(port), host, resolve);
  });
}

const listening = [
  listen('dev', createServer(), values.port),
  listen('other', createServer(), values['other-port']),
];
if (values['cloud-port']) {
  listening.push(listen('cloud', createServer(), values['cloud-port']));
  // "localhost" names ::1 too; a host without IPv6 loopback keeps 127.0.0.1 only.
  listening.push(listen('cloud', createServer(), values['cloud-port'], '::1').catch(() => {}));
}
if (values['tls-port']) {
  const tls = join(values.state, 'tls');
  if (!existsSync(join(tls, 'cert.pem'))) throw new Error('tls/cert.pem is missing');
  const server = createTlsServer({ cert: readFileSync(join(tls, 'cert.pem')), key: readFileSync(join(tls, 'key.pem')) });
  listening.push(listen('tls', server, values['tls-port']));
}
await Promise.all(listening);
console.log('ready');
