// Smart HTTP through `git http-backend` for the bare repositories under <state>/git.
//
// On the Dev and TLS origins a repository needs the Basic credential
// "x-access-token:<token>", the token being <state>/token or an unexpired Git
// token the service fake issued to the repository's owner, except those under
// public/; without it the answer is 401 with a Basic challenge. The other origin
// serves every repository without asking.
//
// /redirect/<port>/<path> answers 302 to the same path on 127.0.0.1:<port>.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostedFake } from './40-service.mjs';

function expectedToken(state) {
  try {
    return readFileSync(join(state, 'token'), 'utf8').trim();
  } catch {
    return null;
  }
}

function authorized(req, ctx, path) {
  const token = expectedToken(ctx.state);
  const header = req.headers.authorization ?? '';
  if (!header.startsWith('Basic ')) return false;
  const decoded = Buffer.from(header.slice(6), 'base64').toString('utf8');
  if (!decoded.startsWith('x-access-token:')) return false;
  const password = decoded.slice('x-access-token:'.length);
  return (token && password === token) || hostedFake(ctx).acceptsGitToken(password, path);
}

export async function handle(req, res, ctx) {
  const url = new URL(req.url, 'http://localhost');
  const redirect = url.pathname.match(/^\/redirect\/(\d+)(\/.*)$/);
  if (redirect) {
    res.writeHead(302, { location: `http://127.0.0.1:${redirect[1]}${redirect[2]}${url.search}` }).end();
    return true;
  }
  if (!/\.git(\/|$)/.test(url.pathname)) return false;

  const isPublic = url.pathname.startsWith('/public/');
  const needsToken = ctx.origin !== 'other' && !isPublic;
  if (needsToken && !authorized(req, ctx, url.pathname)) {
    res.writeHead(401, { 'www-authenticate': 'Basic realm="git"', 'content-type': 'text/plain' }).end('unauthorized\n');
    return true;
  }

  const env = {
    PATH: process.env.PATH,
    GIT_PROJECT_ROOT: join(ctx.state, 'git'),
    GIT_HTTP_EXPORT_ALL: '1',
    GIT_CONFIG_NOSYSTEM: '1',
    HOME: ctx.state,
    PATH_INFO: decodeURIComponent(url.pathname),
    REQUEST_METHOD: req.method,
    QUERY_STRING: url.search.slice(1),
    CONTENT_TYPE: req.headers['content-type'] ?? '',
    // A chunked body has no length: http-backend then holds it in memory, up to this.
    GIT_HTTP_MAX_REQUEST_BUFFER: '1g',
    REMOTE_USER: 'x-access-token',
    REMOTE_ADDR: req.socket.remoteAddress ?? '',
  };
  if (req.headers['git-protocol']) env.GIT_PROTOCOL = req.headers['git-protocol'];
  if (req.headers['content-length']) env.CONTENT_LENGTH = req.headers['content-length'];
  if (req.headers['content-encoding']) env.HTTP_CONTENT_ENCODING = req.headers['content-encoding'];
  const cgi = spawn('git', ['http-backend'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  req.pipe(cgi.stdin);

  // The CGI answer: headers up to the blank line, then the body.
  let head = Buffer.alloc(0);
  let started = false;
  cgi.stdout.on('data', (chunk) => {
    if (started) {
      res.write(chunk);
      return;
    }
    head = Buffer.concat([head, chunk]);
    const end = head.indexOf('\r\n\r\n');
    const endLf = head.indexOf('\n\n');
    const cut = end >= 0 ? end : endLf;
    if (cut < 0) return;
    const sepLen = end >= 0 ? 4 : 2;
    const lines = head.subarray(0, cut).toString('latin1').split(/\r?\n/);
    let status = 200;
    const headers = {};
    for (const line of lines) {
      const i = line.indexOf(':');
      if (i < 0) continue;
      const name = line.slice(0, i).trim();
      const value = line.slice(i + 1).trim();
      if (name.toLowerCase() === 'status') status = parseInt(value, 10);
      else headers[name] = value;
    }
    res.writeHead(status, headers);
    started = true;
    res.write(head.subarray(cut + sepLen));
  });
  await new Promise((resolve) => cgi.on('close', resolve));
  if (!started) res.writeHead(502).end('bad gateway\n');
  else res.end();
  return true;
}
