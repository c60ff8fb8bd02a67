// Loopback fixture of the providers' sign-in services. The product service side is
// oauth2-mock-server (its /oauth/authorize and /oauth/token with the real S256 check)
// plus /api/v1/user on the same origin; the Velt side is /connect, /cli/token (which
// checks the verifier against the challenge) and /models. Prints the port, then serves.
// Control: POST /control with JSON {user: "ok"|"401"|"500", token: {...}} changes how
// the next answers go; GET /journal lists what was asked.
import http from 'node:http';
import crypto from 'node:crypto';
import { OAuth2Server } from 'oauth2-mock-server';

// Its HTTP server is not started: its request handler serves the two routes below ours.
const mock = new OAuth2Server(undefined, undefined, { endpoints: { authorize: '/oauth/authorize', token: '/oauth/token' } });
const { issuer, service } = mock;
await issuer.keys.generate('RS256');
const oauth = service.requestHandler;

const issued = new Set();
service.on('beforeResponse', (response) => {
  if (response.body && response.body.access_token) issued.add(response.body.access_token);
});
let control = { user: 'ok' };
const journal = [];
const veltCodes = new Map();

function json(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

async function body(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, `http://${req.headers.host}`);
  journal.push(`${req.method} ${url.pathname}`);
  if (url.pathname === '/control' && req.method === 'POST') {
    control = { user: 'ok', ...JSON.parse(await body(req)) };
    return json(res, 200, {});
  }
  if (url.pathname === '/journal') return json(res, 200, journal);
  if (url.pathname === '/api/v1/user') {
    if (control.user === 'hang') return;  // never answers
    const token = bearer(req);
    if (control.user === '401' || !(issued.has(token) || token === 'stored-good')) return json(res, 401, { error: 'unauthorized' });
    return json(res, 200, { email: 'dev@example.com' });
  }
  if (url.pathname === '/connect') {
    const code = crypto.randomBytes(12).toString('hex');
    veltCodes.set(code, url.searchParams.get('code_challenge'));
    const back = new URL(url.searchParams.get('redirect_uri'));
    back.searchParams.set('code', code);
    back.searchParams.set('state', url.searchParams.get('state'));
    res.writeHead(302, { location: back.toString() });
    return res.end();
  }
  if (url.pathname === '/v1/cli/token' && req.method === 'POST') {
    const b = JSON.parse(await body(req));
    if (control.token && control.token.raw !== undefined) {
      res.writeHead(control.token.status, { 'content-type': 'text/html' });
      return res.end(control.token.raw);
    }
    if (control.token) return json(res, control.token.status, control.token.body);
    const challenge = veltCodes.get(b.code);
    veltCodes.delete(b.code);
    const computed = crypto.createHash('sha256').update(b.code_verifier || '').digest('base64url');
    if (!challenge || computed !== challenge) return json(res, 400, { error: 'invalid_grant', error_description: 'code_verifier does not match' });
    return json(res, 200, {
      key: 'velt-key-1', user_token: 'ut-1', email: 'v@example.com', org: { id: 'o', name: 'Org' },
      app: { id: 'a', name: 'Demo' }, cloud_models: ['m-1', 'velt-kkk'],
    });
  }
  if (url.pathname === '/v1/models') {
    if (bearer(req) !== 'velt-good') return json(res, 401, { error: 'bad key' });
    return json(res, 200, { data: [{ id: 'velt-kkk' }] });
  }
  if (url.pathname.startsWith('/oauth/')) return oauth(req, res);
  json(res, 404, { error: 'not found' });
});

server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  issuer.url = `http://127.0.0.1:${port}`;
  console.log(String(port));
});
