// The product service's hosted repositories for tests: each account owns the bare
// repositories under <gitRoot>/<owner>/, listed and created through /api/v1/repos,
// and the Git credentials that `git http-backend` (routes/50-git-http.mjs) accepts
// until they expire. `initialized` is read from the bare repository itself.
//
// Control routes (POST /__fake/...):
//   hosted        {gitTokenLifetimeMs, webUrlScheme, cloneOrigin}: how later answers look
//   hosted-repo   {email, name, is_private, description}: a repository made on the side
//   hosted-bulk   {email, count}: listing entries without folders (benchmarks)
//   hosted-reset  forgets the options, the Git tokens and the repositories (folders too)
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const DEFAULTS = { gitTokenLifetimeMs: 600_000, webUrlScheme: 'http', cloneOrigin: null };

export function createHostedFake({ gitRoot, origin = 'http://127.0.0.1:3000' }) {
  const state = { repos: [], gitTokens: new Map(), options: { ...DEFAULTS }, nextId: 1 };

  const ownerOf = (email) => email.split('@')[0].toLowerCase().replace(/[^a-z0-9-]/g, '-');
  const barePath = (repo) => join(gitRoot, repo.owner, `${repo.name}.git`);

  function initialized(repo) {
    const bare = barePath(repo);
    if (!existsSync(bare)) return false;
    return execFileSync('git', ['-C', bare, 'for-each-ref', '--count=1', 'refs/heads'], { encoding: 'utf8' }).trim() !== '';
  }

  function record(repo) {
    const full = `${repo.owner}/${repo.name}`;
    const web = new URL(`${origin}/${full}`);
    const webUrl = state.options.webUrlScheme === 'http' ? web.toString() : `${state.options.webUrlScheme}://${web.host}${web.pathname}`;
    return {
      id: repo.id, name: repo.name, full_name: full, description: repo.description ?? null, default_branch: 'main',
      kind: null, is_private: repo.is_private, stars_count: 0, initialized: initialized(repo),
      updated_at: repo.updated_at, web_url: webUrl, clone_url: `${state.options.cloneOrigin ?? origin}/${full}.git`,
    };
  }

  function create(email, name, isPrivate, description) {
    const repo = { id: state.nextId++, owner: ownerOf(email), name, is_private: !!isPrivate, description, updated_at: new Date().toISOString() };
    const bare = barePath(repo);
    mkdirSync(bare, { recursive: true });
    execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare]);
    execFileSync('git', ['-C', bare, 'config', 'http.receivepack', 'true']);
    state.repos.push(repo);
    return repo;
  }

  function send(res, status, value) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(value));
  }

  // The product service's routes; `account` is the bearer's account or null.
  function product(route, req, res, body, account) {
    if (!['GET repos', 'POST repos', 'POST git_credentials'].includes(route)) return false;
    if (!account) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
    const owner = ownerOf(account.email);
    if (route === 'GET repos') return send(res, 200, state.repos.filter((r) => r.owner === owner).map(record)), true;
    if (route === 'POST git_credentials') {
      const token = 'vgt_' + crypto.randomBytes(16).toString('hex');
      const expires = Date.now() + state.options.gitTokenLifetimeMs;
      state.gitTokens.set(token, { owner, expires });
      return send(res, 200, { git_token: token, username: 'x-access-token', expires_at: new Date(expires).toISOString() }), true;
    }
    let b;
    try { b = JSON.parse(body.toString('utf8')); } catch { b = null; }
    if (!b || typeof b.name !== 'string' || typeof b.is_private !== 'boolean') {
      return send(res, 400, { error_code: 101, message: 'Invalid parameters.' }), true;
    }
    if (!/^[A-Za-z0-9._-]{1,100}$/.test(b.name) || b.name.startsWith('.')) {
      return send(res, 400, { error_code: 101, message: 'Name may only hold letters, digits, ".", "-" and "_".' }), true;
    }
    const taken = state.repos.some((r) => r.owner === owner && r.name.toLowerCase() === b.name.toLowerCase());
    if (taken) return send(res, 422, { error_code: 101, message: 'Name has already been taken.' }), true;
    return send(res, 201, record(create(account.email, b.name, b.is_private, b.description))), true;
  }

  // True when `password` is an unexpired Git token of the owner of `path` (/<owner>/...).
  function acceptsGitToken(password, path) {
    const t = state.gitTokens.get(password);
    if (!t || t.expires < Date.now()) return false;
    return path.split('/')[1] === t.owner;
  }

  function control(req, res, body) {
    const url = new URL(req.url, 'http://x');
    let b = {};
    try { b = JSON.parse(body.toString('utf8') || '{}'); } catch { /* empty */ }
    switch (url.pathname) {
      case '/__fake/hosted': state.options = { ...state.options, ...b }; send(res, 200, state.options); return true;
      case '/__fake/hosted-repo': send(res, 200, record(create(b.email, b.name, b.is_private, b.description))); return true;
      case '/__fake/hosted-reset':
        for (const r of state.repos) rmSync(barePath(r), { recursive: true, force: true });
        state.repos = []; state.options = { ...DEFAULTS }; state.gitTokens.clear();
        send(res, 200, {}); return true;
      case '/__fake/hosted-bulk': {
        // Listing entries without bare folders (never initialized), for benchmarks.
        const owner = ownerOf(b.email);
        for (let i = 0; i < b.count; i++) {
          state.repos.push({ id: state.nextId++, owner, name: `bulk-${i}`, is_private: i % 3 === 0,
            description: i % 2 ? `Repository number ${i}` : null, updated_at: new Date().toISOString() });
        }
        send(res, 200, { count: state.repos.length }); return true;
      }
      default: return false;
    }
  }

  // A plain page for a repository's web address, so a browser opening it lands somewhere.
  function page(req, res) {
    const path = new URL(req.url, 'http://x').pathname;
    const repo = state.repos.find((r) => path === `/${r.owner}/${r.name}`);
    if (!repo || req.method !== 'GET') return false;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>${repo.owner}/${repo.name}</title><h1>${repo.owner}/${repo.name}</h1>`);
    return true;
  }

  return { product, control, page, acceptsGitToken, state };
}
