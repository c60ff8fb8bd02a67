// A loopback HTTP peer for the HTTP layer's tests. Two plain listeners (two origins)
// and, given --tls CERT KEY, an HTTPS one, all on 127.0.0.1 with ports picked by the
// system; prints {"a":port,"b":port,"tls":port} on one line once listening.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';

const args = process.argv.slice(2);
const tlsAt = args.indexOf('--tls');

let nextConn = 0;
// Requests each listener received, by port, for /seen (which it does not count).
const seen = new Map();
function handler(req, res) {
  const url = new URL(req.url, 'http://x');
  const q = (k, d) => url.searchParams.get(k) ?? d;
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const p = url.pathname;
    const port = req.socket.localPort;
    if (!seen.has(port)) seen.set(port, []);
    if (p === '/seen') {
      // What this listener received since the last /seen.
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify(seen.get(port)));
      seen.set(port, []);
      return;
    }
    seen.get(port).push({ method: req.method, path: req.url, body: body.toString('utf8') });
    if (p === '/echo') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({
        method: req.method, path: req.url, headers: req.rawHeaders,
        body: body.toString('utf8'), conn: req.socket.vorelId,
      }));
    } else if (p.startsWith('/status/')) {
      res.statusCode = Number(p.slice(8));
      res.end(q('body', ''));
    } else if (p === '/redirect') {
      res.statusCode = Number(q('code', '302'));
      res.setHeader('Location', q('to', '/echo'));
      res.end('moved');
    } else if (p.startsWith('/go/')) {
      // /go/<status>/<target, percent-encoded>: a redirect whose address has no query.
      const [, , code, target] = p.split('/');
      res.statusCode = Number(code);
      res.setHeader('Location', decodeURIComponent(target));
      res.end('moved');
    } else if (p === '/loop') {
      res.statusCode = 302;
      res.setHeader('Location', '/loop');
      res.end();
    } else if (p === '/bytes') {
      const n = Number(q('n', '0'));
      res.setHeader('Content-Length', n);
      const block = Buffer.alloc(64 * 1024, 'x');
      let left = n;
      const pump = () => {
        while (left > 0) {
          const piece = left >= block.length ? block : block.subarray(0, left);
          left -= piece.length;
          if (!res.write(piece)) { res.once('drain', pump); return; }
        }
        res.end();
      };
      pump();
    } else if (p === '/drop') {
      // Closes the connection without a reply.
      req.socket.destroy();
    } else if (p === '/cut') {
      res.setHeader('Content-Length', 100000);
      res.write('0123456789');
      setTimeout(() => req.socket.destroy(), 50);
    } else if (p === '/stall') {
      res.setHeader('Content-Length', 100000);
      res.write('0123456789');
    } else if (p === '/nohead') {
      // never answers
    } else if (p === '/sse') {
      res.setHeader('Content-Type', 'text/event-stream');
      const n = Number(q('n', '3'));
      let i = 0;
      const tick = () => {
        if (i === n) { res.end(); return; }
        res.write(`id: ${i}\r\nevent: tick\r\ndata: ${i}\r\ndata: line\r\n\r\n`);
        i += 1;
        setTimeout(tick, Number(q('gap', '30')));
      };
      tick();
    } else if (p === '/latin1') {
      res.setHeader('Content-Type', 'text/plain; charset=ISO-8859-1');
      res.end(Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x20, 0x80]));
    } else {
      res.statusCode = 404;
      res.end('not found');
    }
  });
}

function tagged(server) {
  server.on('connection', (s) => { s.vorelId = nextConn++; });
  server.keepAliveTimeout = 30000;
  return server;
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

const ports = { a: await listen(tagged(http.createServer(handler))), b: await listen(tagged(http.createServer(handler))) };
if (tlsAt >= 0) {
  const cert = fs.readFileSync(args[tlsAt + 1]);
  const key = fs.readFileSync(args[tlsAt + 2]);
  ports.tls = await listen(tagged(https.createServer({ cert, key }, handler)));
}
process.stdout.write(JSON.stringify(ports) + '\n');
