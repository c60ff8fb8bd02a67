// The product service's API (/api/v1/...) and the fake's control routes (/__fake/...)
// on the Dev origin, from the service fake (../service-fake.mjs).
import { createServiceFake } from '../service-fake.mjs';

const fake = createServiceFake();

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
  const path = new URL(req.url, 'http://localhost').pathname;
  if (!path.startsWith('/api/v1/') && !path.startsWith('/__fake/')) return false;
  const body = await readBody(req);
  return fake.control(req, res, body) || fake.product(req, res, body);
}
