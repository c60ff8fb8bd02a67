// The service fake (../service-fake.mjs) on the Dev servers: the product service's
// API (/api/v1/...) and the fake's control routes (/__fake/...) on the Dev origin,
// with the hosted repositories (../hosted-fake.mjs) kept as bare repositories under
// <state>/git; the cloud API (/v1/...) on the Dev cloud origin; and the probe and
// Google's endpoints on the TLS origin. All share one state, so an account made
// through one is seen by the others.
import { join } from 'node:path';
import { createHostedFake } from '../hosted-fake.mjs';
import { createServiceFake } from '../service-fake.mjs';

let hosted = null;
// The hosted repositories of this server; 50-git-http.mjs asks it about Git tokens.
export function hostedFake(ctx) {
  hosted ??= createHostedFake({ gitRoot: join(ctx.state, 'git') });
  return hosted;
}

const fake = createServiceFake({ hosted: (...args) => hosted.product(...args) });

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const TLS_PATHS = new Set(['/', '/token', '/oauth2/v1/userinfo', '/o/oauth2/auth']);

export async function handle(req, res, ctx) {
  const path = new URL(req.url, 'http://localhost').pathname;
  if (ctx.origin === 'dev') {
    const h = hostedFake(ctx);
    if (!path.startsWith('/api/v1/') && !path.startsWith('/__fake/')) return h.page(req, res);
    const body = await readBody(req);
    return h.control(req, res, body) || fake.control(req, res, body) || fake.product(req, res, body);
  }
  if (ctx.origin === 'cloud') {
    const body = await readBody(req);
    return fake.control(req, res, body) || fake.cloud(req, res, body);
  }
  if (ctx.origin === 'tls' && TLS_PATHS.has(path)) return fake.tls(req, res, await readBody(req));
  return false;
}
