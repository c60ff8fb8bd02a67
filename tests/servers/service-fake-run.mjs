// Runs the service fake on its own: the product service, the cloud API with its
// projects (cloud-fake.mjs; on 127.0.0.1 and, for a fixed port, on ::1 too, as
// "localhost" names both) and an HTTPS listener
// for the probe and Google. Ports default to 0 (picked by the system). Prints
// {"product":p,"cloud":c,"tls":t} once listening.
//   node service-fake-run.mjs [--product P] [--cloud C] [--tls T --cert F --key F]
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import { createCloudFake } from './cloud-fake.mjs';
import { createServiceFake, withBody } from './service-fake.mjs';

const args = process.argv.slice(2);
const opt = (name, d) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : d; };

const fake = createServiceFake({ tokenLifetimeMs: Number(opt('--token-lifetime-ms', '3600000')) });
const projects = createCloudFake(fake);
const route = (...handlers) => withBody((req, res, body) => handlers.some((h) => h(req, res, body)));

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

const ports = {};
ports.product = await listen(http.createServer(route(projects.control, fake.control, fake.product)), Number(opt('--product', '0')), '127.0.0.1');
const cloudPort = Number(opt('--cloud', '0'));
const cloudHandler = route(projects.control, fake.control, projects.cloud, fake.cloud);
ports.cloud = await listen(http.createServer(cloudHandler), cloudPort, '127.0.0.1');
if (cloudPort !== 0) {
  try { await listen(http.createServer(cloudHandler), cloudPort, '::1'); } catch { /* no IPv6 loopback */ }
}
if (args.includes('--cert')) {
  const server = https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) },
    route(fake.control, fake.tls));
  ports.tls = await listen(server, Number(opt('--tls', '0')), '127.0.0.1');
}
process.stdout.write(JSON.stringify(ports) + '\n');
