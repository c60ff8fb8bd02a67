// The product service's API (/api/v1/...) and the fake's control routes (/__fake/...)
// on the Dev origin, from the service fake (../service-fake.mjs), with the hosted
// repositories (../hosted-fake.mjs) kept as bare repositories under <state>/git.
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

export async function handle(req, res, ctx) {
  if (ctx.origin !== 'dev') return false;
  const h = hostedFake(ctx);
  const path = new URL(req.url, 'http://localhost').pathname;
  if (!path.startsWith('/api/v1/') && !path.startsWith('/__fake/')) return h.page(req, res);
  const body = await readBody(req);
  return h.control(req, res, body) || fake.control(req, res, body) || fake.product(req, res, body);
}
