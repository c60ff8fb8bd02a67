// Hosted repositories, side by side with their peers (run by hand, never by CI):
//   (a) publish_repo of a 10,000-file, 50 MB repository from the page, against
//       `git push` of the same history with a Git token from the same service;
//   (b) list_repos of 5,000 repositories from the page, against curl fetching the
//       same listing.
// The service fake and `git http-backend` need 127.0.0.1:3000, so the script runs
// itself inside tests/servers/with-servers.sh (a private network namespace; root).
//
//   node bench/hosted.mjs      (starts its own Xvfb when DISPLAY is unset)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { randomBytes } from 'node:crypto';

import { startApp } from '../tests/e2e/lib/driver.mjs';
import { USER_LAUNCH, ROOT, atExit, benchHome, ensureBinary, ensureDisplay, runBench, tempDir } from './lib.mjs';

const DEV = 'http://127.0.0.1:3000';
const FILES = Number(process.env.BENCH_FILES || 10000);
const BYTES = Number(process.env.BENCH_BYTES || 50 * 1024 * 1024);
const REPOS = Number(process.env.BENCH_REPOS || 5000);
const RUNS = Number(process.env.BENCH_RUNS || 3);

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
async function control(what, body = {}) {
  return (await fetch(`${DEV}/__fake/${what}`, { method: 'POST', body: JSON.stringify(body) })).json();
}
async function api(method, route, token, body) {
  const res = await fetch(`${DEV}/api/v1/${route}`, {
    method,
    headers: { authorization: `Bearer ${token}`, 'x-vorel-client': 'com.brelmont.vorel', 'user-agent': 'Vorel/1.0.0',
      'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

async function main() {
  if (!process.env.VOREL_TEST_SERVER_STATE) {
    const run = spawnSync(path.join(ROOT, 'tests/servers/with-servers.sh'), [process.execPath, ...process.argv.slice(1)],
      { stdio: 'inherit' });
    if (run.status === 77) console.log('bench/hosted.mjs needs root for a private network namespace; skipped');
    process.exitCode = run.status === 77 ? 0 : run.status;
    return;
  }
  if (ensureDisplay()) return;
  ensureBinary();

  await control('hosted-reset');
  const { email } = await control('seed', { email: 'bench@example.com' });
  const { token } = await control('token', { email });

  // The repository: FILES files holding BYTES in all, one commit made by git.
  const work = tempDir('hosted');
  const repo = path.join(work, 'big');
  const env = { ...process.env, HOME: work, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@e',
    GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@e' };
  const git = (cwd, ...args) => execFileSync('git', args, { cwd, env, encoding: 'utf8', maxBuffer: 1 << 26 }).trim();
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  const each = Math.floor(BYTES / FILES);
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(repo, `d${Math.floor(i / 100)}`);
    if (i % 100 === 0) mkdirSync(dir);
    // Half random, half text: compresses about as real sources do.
    writeFileSync(path.join(dir, `f${i}.txt`), randomBytes(each >> 2).toString('hex').slice(0, each >> 1) + 'x'.repeat(each - (each >> 1)));
  }
  git(repo, 'add', '-A');
  git(repo, 'commit', '-q', '-m', 'big');
  console.log(`repository: ${FILES} files, ${(BYTES / 1048576).toFixed(0)} MB, one commit`);

  const home = benchHome();
  const data = path.join(home.XDG_DATA_HOME, 'com.brelmont.vorel');
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, '.setting.dat'), JSON.stringify({ environment: 'Dev' }));
  writeFileSync(path.join(data, '.account.dat'), JSON.stringify({ access_token: token }), { mode: 0o600 });
  const app = await startApp({ home, launch: USER_LAUNCH, env: { GIT_CONFIG_NOSYSTEM: '1' } });
  atExit(() => app.quit());
  await app.waitFor(() => app.exec(`return !document.querySelector('.splash');`), { timeout: 20000 });
  const timed = (cmd, args) => app.execAsync(
    `const [cmd, args, done] = arguments; const t = performance.now();
     window.__VOREL__.invoke(cmd, args).then((ok) => done({ ok, ms: performance.now() - t }), (err) => done({ err, ms: performance.now() - t }));`,
    cmd, args);

  // (a) Each run publishes a fresh copy of the repository into a new hosted repository.
  const ours = [];
  const peer = [];
  for (let run = 0; run < RUNS; run++) {
    const entry = (await app.invoke('workspace_clone_url', { repoUrl: repo })).ok;
    await app.invoke('workspace_open', { id: entry.repo.id });
    const r = await timed('publish_repo', { env: 'Dev', name: `ours-${run}`, repoPath: entry.path, isPrivate: false, accessToken: token });
    if (!r.ok) throw new Error(`publish_repo: ${JSON.stringify(r.err)}`);
    ours.push(r.ms);

    // The peer: the same service steps by hand, then git push with the same kind of token.
    const t = performance.now();
    const created = await api('POST', 'repos', token, { name: `peer-${run}`, is_private: false });
    const { git_token: gitToken } = await api('POST', 'git_credentials', token, {});
    const url = created.clone_url.replace('http://', `http://x-access-token:${gitToken}@`);
    execFileSync('git', ['push', '-q', url, 'main'], { cwd: repo, env, stdio: 'ignore' });
    peer.push(performance.now() - t);
  }
  const a = median(ours);
  const b = median(peer);
  console.log(`(a) publish_repo ${a.toFixed(0)} ms   git push ${b.toFixed(0)} ms   ratio ${(a / b).toFixed(2)}x (target 1.5x)`);

  // (b) The listing of REPOS repositories, from the page and by curl.
  await control('hosted-bulk', { email, count: REPOS });
  const lists = [];
  const curls = [];
  for (let run = 0; run < Math.max(RUNS, 5); run++) {
    const r = await timed('list_repos', { env: 'Dev', accessToken: token });
    if (!Array.isArray(r.ok) || r.ok.length < REPOS) throw new Error(`list_repos: ${JSON.stringify(r.err ?? r.ok?.length)}`);
    lists.push(r.ms);
    const t = performance.now();
    const out = execFileSync('curl', ['-sf', '-H', `authorization: Bearer ${token}`, '-H', 'x-vorel-client: com.brelmont.vorel',
      '-A', 'Vorel/1.0.0', `${DEV}/api/v1/repos`], { maxBuffer: 1 << 26 });
    JSON.parse(out);
    curls.push(performance.now() - t);
  }
  const c = median(lists);
  const d = median(curls);
  console.log(`(b) list_repos of ${REPOS} from the page ${c.toFixed(1)} ms   curl + JSON.parse ${d.toFixed(1)} ms   ratio ${(c / d).toFixed(2)}x`);
}

runBench(main);
