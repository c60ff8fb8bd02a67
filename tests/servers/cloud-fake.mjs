// A fake of the Brelmont cloud's project API, for tests on loopback: projects,
// their deployments and front-end apps. It joins the service fake (service-fake.mjs),
// whose accounts issue the tokens, whose journal records every request and whose
// faults answer the next calls of a route ("GET v1/projects", ...).
//
// When VOREL_TEST_SSH_STATE names the test sshd's state (tests/servers/with-servers.sh),
// each created project gets a bare repository with one commit under its repos/ folder,
// owned by the user "git", and its `repository` is that path (without ".git").
//
// createCloudFake(serviceFake) answers two handlers, each true when it took the request:
//   cloud(req, res, body)    /v1/projects..., /v1/frontend_apps
//   control(req, res, body)  /__fake/cloud/{project,deployments,frontend_apps}: seed records as given
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CLIENT_SECRET = process.env.VOREL_CLOUD_CLIENT_SECRET || 'vorelcloudcli';

function git(args, cwd) {
  execFileSync('git', args, {
    cwd,
    stdio: 'ignore',
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: tmpdir(), GIT_AUTHOR_NAME: 'Cloud', GIT_AUTHOR_EMAIL: 'cloud@example.com', GIT_COMMITTER_NAME: 'Cloud', GIT_COMMITTER_EMAIL: 'cloud@example.com' },
  });
}

// A bare repository holding one commit on "main" (its README names the project);
// answers its path without ".git". Names never repeat across fakes sharing one sshd.
function makeRepository(sshState, id) {
  const slug = `project-${id}`;
  const bare = join(sshState, 'repos', `${slug}-${randomBytes(4).toString('hex')}.git`);
  git(['init', '-q', '--bare', '-b', 'main', bare]);
  const work = mkdtempSync(join(tmpdir(), 'vorel-cloud-seed-'));
  try {
    git(['init', '-q', '-b', 'main'], work);
    writeFileSync(join(work, 'README.md'), `# ${slug}\n`);
    git(['add', '.'], work);
    git(['commit', '-q', '-m', 'Initial commit'], work);
    git(['push', '-q', bare, 'main'], work);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  execFileSync('chown', ['-R', 'git', bare]);
  return bare.slice(0, -'.git'.length);
}

export function createCloudFake(service) {
  const state = {
    projects: [], // records as the cloud answers them
    deployments: new Map(), // project id -> records
    frontendApps: new Map(), // project id -> records
    nextId: 1,
  };

  // The account of the raw Authorization header (no scheme word), if its token is live.
  function account(req) {
    const t = service.state.tokens.get(req.headers.authorization || '');
    return t && t.expires >= Date.now() ? t.email : null;
  }

  function cloud(req, res, body) {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname.slice(1);
    if (!/^v1\/(projects(\/|$)|frontend_apps$)/.test(path)) return false;
    service.journal('cloud', req, url, body);
    const send = (status, value) => (service.send(res, status, value), true);
    if (url.searchParams.get('client_id') !== 'cli' || url.searchParams.get('client_secret') !== CLIENT_SECRET) {
      return send(401, { error_code: 100, message: 'Unauthorized access.' });
    }
    if (req.headers['user-agent'] !== 'brelmont-cli') return send(400, { error_code: 101, message: 'Invalid parameters.' });
    const route = `${req.method} ${path.replace(/^v1\/projects\/[^/]+/, 'v1/projects/:id')}`;
    if (service.fault(route, req, res)) return true;
    const email = account(req);
    if (!email) return send(401, { error_code: 100, message: 'Unauthorized access.' });
    const idText = path.split('/')[2];
    const project = state.projects.find((p) => String(p.id) === idText && p.owner === email);
    const strip = ({ owner, ...p }) => p;
    switch (route) {
      case 'GET v1/projects':
        return send(200, state.projects.filter((p) => p.owner === email).map(strip));
      case 'POST v1/projects': {
        let b;
        try { b = JSON.parse(body.toString('utf8')); } catch { b = null; }
        if (!b || typeof b.name !== 'string' || typeof b.description !== 'string') {
          return send(422, { error_code: 101, message: 'Invalid parameters.' });
        }
        const id = state.nextId++;
        const now = new Date().toISOString();
        const p = { id, tenant_id: 1, name: b.name, runner: 0, deployment_method: 0, description: b.description, created_at: now, updated_at: now, owner: email };
        if (process.env.VOREL_TEST_SSH_STATE) p.repository = makeRepository(process.env.VOREL_TEST_SSH_STATE, id);
        state.projects.push(p);
        return send(201, strip(p));
      }
      case 'GET v1/projects/:id':
        return project ? send(200, strip(project)) : send(404, { error_code: 2000, message: 'Project not found.' });
      case 'GET v1/projects/:id/deployment':
        return project ? send(200, state.deployments.get(project.id) || []) : send(404, { error_code: 2000, message: 'Project not found.' });
      case 'GET v1/frontend_apps':
        return send(200, state.frontendApps.get(Number(url.searchParams.get('project_id'))) || []);
      default:
        return send(404, { error_code: 0, message: 'Unknown error.' });
    }
  }

  function control(req, res, body) {
    const url = new URL(req.url, 'http://x');
    if (!url.pathname.startsWith('/__fake/cloud/')) return false;
    let b;
    try { b = JSON.parse(body.toString('utf8') || '{}'); } catch { b = {}; }
    switch (url.pathname) {
      case '/__fake/cloud/project': {
        // {email, project: {...}, repository: true} seeds a record as given.
        const p = { id: state.nextId++, ...b.project, owner: b.email };
        if (b.repository && process.env.VOREL_TEST_SSH_STATE) p.repository = makeRepository(process.env.VOREL_TEST_SSH_STATE, p.id);
        state.projects.push(p);
        const { owner, ...shown } = p;
        service.send(res, 200, shown);
        return true;
      }
      case '/__fake/cloud/deployments': state.deployments.set(b.projectId, b.items); service.send(res, 200, {}); return true;
      case '/__fake/cloud/frontend_apps': state.frontendApps.set(b.projectId, b.items); service.send(res, 200, {}); return true;
      default: service.send(res, 404, {}); return true;
    }
  }

  return { cloud, control, state };
}
