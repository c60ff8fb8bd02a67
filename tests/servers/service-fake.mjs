// A fake of the product service, the Brelmont cloud's account API, the connectivity
// probe and Google's OAuth endpoints, for tests on loopback. It checks the headers
// the clients must send, keeps seeded accounts with expiring tokens, journals every
// request and injects faults into the next calls of a route.
//
// createServiceFake() answers handlers that a server mounts:
//   product(req, res, body)  the product service under /api/v1
//   cloud(req, res, body)    the cloud API under /v1
//   tls(req, res, body)      the probe (/) and Google (/token, /oauth2/v1/userinfo, /o/oauth2/auth)
//   control(req, res, body)  /__fake/... to seed, inject faults, read the journal, reset
// Each answers true when it took the request.
import crypto from 'node:crypto';

const CLIENT_SECRET = process.env.VOREL_CLOUD_CLIENT_SECRET || 'vorelcloudcli';
const GOOGLE_CLIENT_ID = process.env.VOREL_GOOGLE_CLIENT_ID || '000000000000-vorel.apps.googleusercontent.com';
const GOOGLE_CLIENT_SECRET = process.env.VOREL_GOOGLE_CLIENT_SECRET || 'GOCSPX-VorelPlaceholderSecretValue0';

// `hosted(route, req, res, body, account)`, when given, answers the hosted-repository
// routes (hosted-fake.mjs) after the header and fault checks.
export function createServiceFake({ tokenLifetimeMs = 3600_000, hosted = null } = {}) {
  const state = {
    accounts: new Map(), // email -> {id, email, password, verified, created_at, updated_at}
    tokens: new Map(), // token -> {email, expires}
    resetTokens: new Map(), // token -> email
    googleCodes: new Map(), // code -> email
    googleTokens: new Map(), // access token -> email
    faults: [], // {route, count, kind, status}
    journal: [],
    oauth: { mode: 'token', error: '' }, // redirects of auth/{provider}
    billing: { plan: 'free', status: 'active' },
    nextId: 1,
  };

  function seed({ email, password = 'secret', verified = true }) {
    const now = new Date().toISOString();
    const acc = { id: state.nextId++, email, password, verified, created_at: now, updated_at: now };
    state.accounts.set(email, acc);
    return acc;
  }

  function issueToken(email, lifetime = tokenLifetimeMs) {
    const token = crypto.randomBytes(18).toString('hex');
    state.tokens.set(token, { email, expires: Date.now() + lifetime });
    return token;
  }

  function tokenAccount(req) {
    const auth = req.headers.authorization || '';
    if (!auth.startsWith('Bearer ')) return null;
    const t = state.tokens.get(auth.slice(7));
    if (!t || t.expires < Date.now()) return null;
    return state.accounts.get(t.email) || null;
  }

  function journal(origin, req, url, body) {
    state.journal.push({
      origin, method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams),
      rawQuery: url.search, headers: req.headers, body: body.toString('utf8'),
    });
  }

  function send(res, status, value, headers = {}) {
    const text = typeof value === 'string' ? value : JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
    res.end(text);
  }

  // Applies a pending fault of this route; true when the fault answered.
  function fault(route, req, res) {
    const f = state.faults.find((x) => x.count > 0 && (x.route === route || x.route === '*'));
    if (!f) return false;
    f.count -= 1;
    switch (f.kind) {
      case 'status': send(res, f.status || 500, f.body ?? { error_code: 0, message: 'fault' }); break;
      case 'html':
        res.writeHead(f.status || 502, { 'Content-Type': 'text/html' });
        res.end(f.body ?? `<html><body>${'x'.repeat(240)}</body></html>`);
        break;
      case 'badjson': send(res, f.status || 200, '{"truncated": '); break;
      case 'utf8':
        res.writeHead(f.status || 200, { 'Content-Type': 'application/json' });
        res.end(Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x3a, 0x31, 0x7d]));
        break;
      case 'drop': req.socket.destroy(); break;
      case 'stall': res.writeHead(200, { 'Content-Type': 'application/json' }); res.write('{'); break;
      case 'raw': res.writeHead(f.status || 200, f.headers || {}); res.end(f.body ?? '', f.encoding || 'utf8'); break;
      default: send(res, 500, { error_code: 0, message: 'unknown fault' });
    }
    return true;
  }

  function json(body) {
    try { return JSON.parse(body.toString('utf8') || 'null'); } catch { return null; }
  }

  // ---- product service ----
  function product(req, res, body) {
    const url = new URL(req.url, 'http://x');
    if (!url.pathname.startsWith('/api/v1/')) return false;
    journal('product', req, url, body);
    const path = url.pathname.slice('/api/v1/'.length);
    const route = `${req.method} ${path}`;
    if (path.startsWith('auth/') && (path === 'auth/github' || path === 'auth/gitlab') && req.method === 'GET') {
      return oauthPage(req, res, url, path.slice(5));
    }
    if (req.headers['x-vorel-client'] !== 'com.brelmont.vorel' || req.headers['user-agent'] !== 'Vorel/1.0.0') {
      send(res, 400, { error_code: 101, message: 'missing client headers' });
      return true;
    }
    if (fault(route, req, res)) return true;
    if (hosted && hosted(route, req, res, body, tokenAccount(req))) return true;
    const b = json(body) || {};
    switch (route) {
      case 'POST auth/sign_in': {
        const acc = state.accounts.get(b.email);
        if (!acc) return send(res, 200, '"NotFound"'), true;
        if (acc.password !== b.password) return send(res, 200, { Incomplete: { status: 1006 } }), true;
        if (!acc.verified) return send(res, 200, { Incomplete: { status: 1001 } }), true;
        return send(res, 200, { Ready: { access_token: issueToken(acc.email) } }), true;
      }
      case 'POST auth/sign_up': {
        if (state.accounts.has(b.email)) return send(res, 422, { error_code: 1005, message: 'Email already exists.' }), true;
        const acc = seed({ email: b.email, password: b.password, verified: false });
        return send(res, 200, { message: 'Signed up. Check your e-mail.', data: { id: acc.id, email: acc.email, created_at: acc.created_at } }), true;
      }
      case 'GET me': {
        const acc = tokenAccount(req);
        if (!acc) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
        return send(res, 200, { id: acc.id, email: acc.email, created_at: acc.created_at, updated_at: acc.updated_at, plan: 'free' }), true;
      }
      case 'DELETE auth/sign_out': {
        const acc = tokenAccount(req);
        if (!acc) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
        state.tokens.delete(req.headers.authorization.slice(7));
        res.writeHead(204); res.end(); return true;
      }
      case 'DELETE me': {
        const acc = tokenAccount(req);
        if (!acc) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
        state.accounts.delete(acc.email);
        for (const [t, v] of state.tokens) if (v.email === acc.email) state.tokens.delete(t);
        res.writeHead(204); res.end(); return true;
      }
      case 'POST auth/confirmation/resend': {
        const acc = state.accounts.get(b.email);
        if (!acc) return send(res, 404, { error_code: 1000, message: 'Email not found.' }), true;
        return send(res, 200, { message: 'sent' }), true;
      }
      case 'GET billing': {
        if (!tokenAccount(req)) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
        return send(res, 200, { plan: state.billing.plan, status: state.billing.status, entitled_to_cloud: false, cloud_requests_used: 3, cloud_allowance: 100, current_period_end: '2027-01-01T00:00:00+02:00' }), true;
      }
      case 'POST billing/checkout': {
        if (!tokenAccount(req)) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
        return send(res, 200, { url: `https://checkout.invalid/${b.plan}?session=s1` }), true;
      }
      default:
        return send(res, 404, '<html>Not Found</html>', { 'Content-Type': 'text/html' }), true;
    }
  }

  // The service's browser page for GitHub and GitLab: sends the browser back to the
  // redirect address with a token, an error or nothing, as the test chose.
  function oauthPage(req, res, url, provider) {
    const back = url.searchParams.get('redirect_uri');
    if (!back) return send(res, 400, { error_code: 101, message: 'no redirect' }), true;
    const target = new URL(back);
    const mode = state.oauth.mode;
    if (mode === 'token') target.searchParams.set('access_token', issueToken(state.oauth.email || [...state.accounts.keys()][0] || 'nobody@example.com'));
    if (mode === 'error') target.searchParams.set('error', state.oauth.error);
    if (mode === 'fragment') target.hash = `access_token=${issueToken('fragment@example.com')}`;
    if (mode === 'wrongpath') target.pathname = '/wrong/auth/' + provider + '/callback';
    if (mode === 'hold') { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<p>waiting</p>'); return true; }
    res.writeHead(302, { Location: target.toString() });
    res.end();
    return true;
  }

  // ---- cloud account API ----
  function cloud(req, res, body) {
    const url = new URL(req.url, 'http://x');
    if (!url.pathname.startsWith('/v1/')) return false;
    journal('cloud', req, url, body);
    const route = `${req.method} ${url.pathname.slice(1)}`;
    if (url.searchParams.get('client_id') !== 'cli' || url.searchParams.get('client_secret') !== CLIENT_SECRET) {
      send(res, 401, { error_code: 100, message: 'Unauthorized access.' });
      return true;
    }
    if (fault(route, req, res)) return true;
    switch (route) {
      case 'GET v1/account_status': {
        const acc = state.accounts.get(url.searchParams.get('email'));
        if (!acc) return send(res, 404, { error_code: 1000, message: 'Email not found.' }), true;
        if (!acc.verified) return send(res, 422, { message: 'Email not verified.', error_code: 1001 }), true;
        if (acc.password === null) return send(res, 422, { message: 'Password is not set.', error_code: 1003 }), true;
        return send(res, 200, { message: 'ok' }, { Authorization: issueToken(acc.email) }), true;
      }
      case 'POST v1/resend_reset_password_instructions': {
        const email = new URLSearchParams(body.toString('utf8')).get('email');
        const acc = state.accounts.get(email);
        if (!acc) return send(res, 404, { error_code: 1000, message: 'Email not found.' }), true;
        const t = crypto.randomBytes(8).toString('hex');
        state.resetTokens.set(t, email);
        return send(res, 201, { message: 'Reset instructions sent.' }), true;
      }
      case 'PUT v1/users/password': {
        const u = (json(body) || {}).user || {};
        const email = state.resetTokens.get(u.reset_password_token);
        if (!email || u.password !== u.password_confirmation) return send(res, 422, { error_code: 101, message: 'Invalid parameters.' }), true;
        state.resetTokens.delete(u.reset_password_token);
        const acc = state.accounts.get(email);
        if (acc) acc.password = u.password;
        return send(res, 200, { message: 'Password updated.' }), true;
      }
      default:
        return send(res, 404, { error_code: 0, message: 'Unknown error.' }), true;
    }
  }

  // ---- probe and Google (HTTPS) ----
  function tls(req, res, body) {
    const url = new URL(req.url, 'http://x');
    journal('tls', req, url, body);
    const route = `${req.method} ${url.pathname}`;
    if (fault(route, req, res)) return true;
    if (route === 'GET /') return send(res, 200, { Status: 0 }), true;
    if (route === 'POST /token') {
      const b = json(body) || {};
      if (b.client_id !== GOOGLE_CLIENT_ID || b.client_secret !== GOOGLE_CLIENT_SECRET || b.grant_type !== 'authorization_code') {
        return send(res, 401, { error: 'invalid_client' }), true;
      }
      const email = state.googleCodes.get(b.code);
      if (!email) return send(res, 400, { error_code: 101, message: 'Invalid parameters.' }), true;
      state.googleCodes.delete(b.code);
      const at = 'ya29.' + crypto.randomBytes(12).toString('hex');
      state.googleTokens.set(at, email);
      return send(res, 200, { access_token: at, expires_in: 3599, scope: 'email profile openid', token_type: 'Bearer', id_token: 'eyJ.x.y' }), true;
    }
    if (route === 'GET /oauth2/v1/userinfo') {
      const auth = req.headers.authorization || '';
      const email = state.googleTokens.get(auth.replace(/^Bearer /, ''));
      if (!email) return send(res, 401, { error_code: 100, message: 'Unauthorized access.' }), true;
      return send(res, 200, { id: '1234', email, verified_email: true, name: 'Test User', given_name: 'Test', family_name: 'User', picture: 'https://x.invalid/p.png', locale: 'en' }), true;
    }
    return send(res, 404, { error_code: 0, message: 'Unknown error.' }), true;
  }

  // ---- control ----
  function control(req, res, body) {
    const url = new URL(req.url, 'http://x');
    if (!url.pathname.startsWith('/__fake/')) return false;
    const b = json(body) || {};
    switch (url.pathname) {
      case '/__fake/seed': send(res, 200, seed(b)); return true;
      case '/__fake/token': send(res, 200, { token: issueToken(b.email, b.lifetimeMs ?? tokenLifetimeMs) }); return true;
      case '/__fake/fault': state.faults.push({ count: 1, ...b }); send(res, 200, {}); return true;
      case '/__fake/oauth': state.oauth = { ...state.oauth, ...b }; send(res, 200, {}); return true;
      case '/__fake/google-code': state.googleCodes.set(b.code, b.email); send(res, 200, {}); return true;
      case '/__fake/journal': send(res, 200, state.journal); return true;
      case '/__fake/reset-journal': state.journal = []; send(res, 200, {}); return true;
      case '/__fake/state':
        send(res, 200, { accounts: [...state.accounts.values()], resetTokens: Object.fromEntries(state.resetTokens), tokens: [...state.tokens.keys()] });
        return true;
      case '/__fake/reset':
        state.accounts.clear(); state.tokens.clear(); state.resetTokens.clear(); state.faults = [];
        state.journal = []; state.oauth = { mode: 'token', error: '' };
        send(res, 200, {}); return true;
      default: send(res, 404, {}); return true;
    }
  }

  return { product, cloud, tls, control, state, seed, issueToken, journal, send, fault };
}

// Collects a request's body, then calls `handle(req, res, body)`.
export function withBody(handle) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      if (!handle(req, res, body)) { res.writeHead(404); res.end('not found'); }
    });
  };
}
