// Starts the real application under WebKitWebDriver and talks W3C WebDriver to it
// with plain fetch. Each app gets its own temporary HOME and XDG folders and its own
// session bus.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const BIN = process.env.VOREL_BIN || path.join(ROOT, 'build/vorel');
export const IDENTIFIER = 'com.brelmont.vorel';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Homes made by this process, removed when it exits (a home may outlive one app:
// a restart test starts the app twice on it).
const homes = [];
process.on('exit', () => {
  for (const h of homes) {
    // An app that was just ended may still be writing its caches: retry, never fail.
    try { rmSync(h, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch { /* left behind */ }
  }
});

export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'vorel-e2e-'));
  homes.push(home);
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  return dirs;
}

// A default handler for http and https in this home that records and fetches each address.
export function installBrowser(home) {
  const apps = path.join(home.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const log = path.join(home.HOME, 'browser.log');
  writeFileSync(log, '');
  const script = path.join(home.HOME, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\necho "$1" >> '${log}'\ncurl -sL --max-time 20 -o /dev/null "$1" &\n`);
  chmodSync(script, 0o755);
  writeFileSync(path.join(apps, 'vorel-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n');
  writeFileSync(path.join(home.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=vorel-test-browser.desktop\n' +
    'x-scheme-handler/https=vorel-test-browser.desktop\n');
  return log;
}

// Session buses started by this process, ended when it exits (and by the kernel when
// it dies: each bus gets the parent-death signal).
const buses = new Set();
process.on('exit', () => { for (const bus of buses) bus.kill('SIGTERM'); });

// Starts a private session bus for one app run and resolves to { address, child }.
// Without one, GLib and WebKit look for the session bus at start (WebKit asks it for
// the accessibility bus on the window's thread), and with no address set GLib
// autolaunches a bus on the X display: a synchronous wait that can hang a start on a
// busy machine and leaves daemons behind. This bus activates no services, so asking it
// for an absent one (the accessibility bus, a file manager) fails at once, and the
// bus is ended by process id with the app.
async function startBus(home) {
  const dir = mkdtempSync(path.join(home.HOME, 'bus-'));
  const config = path.join(dir, 'bus.conf');
  writeFileSync(config, `<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const child = spawn('setpriv', ['--pdeathsig', 'KILL', '--', 'dbus-daemon', `--config-file=${config}`,
    '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', process.env.VOREL_E2E_VERBOSE ? 'inherit' : 'ignore'],
  });
  buses.add(child);
  child.on('exit', () => buses.delete(child));
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the session bus did not start')); }, 15000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); resolve(out.slice(0, nl).trim()); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the session bus exited (${code})`)); });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
  child.stdout.resume();
  return { address, child };
}

export function dataDir(home) {
  return path.join(home.XDG_DATA_HOME, IDENTIFIER);
}

function childPids(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch { /* gone */ }
  }
  return out;
}

// A wait that used more than a third of its bound passes today and may fail on a slower
// machine: say so on standard error, with the test line that waited, so a run on a
// small machine shows which bounds are tight before they fail.
function noteWait(what, started, timeout) {
  const took = Date.now() - started;
  if (took < 1000 || took * 3 < timeout) return;
  const frame = (new Error().stack || '').split('\n').find((l) => /tests\/e2e\/(?!lib\/).*\.mjs:/.test(l)) || '';
  process.stderr.write(`slow wait: ${what} took ${took} ms of ${timeout} ms${frame ? ` ${frame.trim()}` : ''}\n`);
}

function lostAnswer(e) {
  return e?.webdriver?.error === 'unknown error' && e.webdriver.message === 'Could not parse script result';
}

class Session {
  constructor(base, id, driver, home, bus) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.home = home;
    this.bus = bus;
    this.appPids = childPids(driver.pid);
    // How each element handed out was found, to find it again when the page has drawn
    // it anew (a trigger redrawn once its menu's code arrives) before it was clicked.
    this.locators = new Map();
  }

  async cmd(method, route, body) {
    const res = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const err = new Error(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
      err.webdriver = json.value;
      throw err;
    }
    return json.value;
  }

  // Runs an async script: the last argument is the callback.
  execAsync(body, ...args) {
    return this.cmd('POST', '/execute/async', { script: body, args });
  }
  exec(body, ...args) {
    return this.cmd('POST', '/execute/sync', { script: body, args });
  }

  // invoke() through the page's bridge; answers {ok} or {err}.
  invoke(cmd, args = {}) {
    return this.execAsync(
      `const [cmd, args, done] = arguments;
       window.__VOREL__.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));`,
      cmd, args);
  }

  async find(css, opts) { return this.findUsing('css selector', css, opts); }
  async findX(xpath, opts) { return this.findUsing('xpath', xpath, opts); }
  async findUsing(using, value, { timeout = 10000 } = {}) {
    const started = Date.now();
    const deadline = started + timeout;
    for (;;) {
      try {
        const el = Object.values(await this.cmd('POST', '/element', { using, value }))[0];
        noteWait(`finding ${value}`, started, timeout);
        this.locators.set(el, { using, value });
        return el;
      } catch (e) {
        if (Date.now() > deadline) { noteWait(`finding ${value}`, started, timeout); throw e; }
        await sleep(100);
      }
    }
  }
  // The element a script answers (waits until it answers one that is displayed).
  async elementBy(script, ...args) {
    return this.waitFor(async () => {
      const v = await this.exec(script, ...args);
      if (!v) return null;
      const id = Object.values(v)[0];
      const shown = await this.cmd('GET', `/element/${id}/displayed`);
      return shown ? id : null;
    });
  }
  // The button in the settings row labelled `label`.
  settingsButton(label) {
    return this.elementBy(`const label = arguments[0];
      const el = [...document.querySelectorAll('.side-panel *')].find((n) => n.childElementCount === 0 && n.textContent.trim() === label);
      let row = el; while (row && !row.querySelector('button')) row = row.parentElement;
      return row ? row.querySelector('button') : null;`, label);
  }
  // Waits for the start-up splash to be gone: it leaves after its minimum time, or gives
  // up by itself after a few seconds, counted from a page start that a machine with two
  // busy cores makes late (five seconds seen from the session's start).
  async splashGone() {
    await this.waitFor(() => this.exec(`return !document.querySelector('.splash');`), { timeout: 20000 });
  }
  async exists(css) { return this.exec('return !!document.querySelector(arguments[0]);', css); }
  // Presses keys together, e.g. chord(CTRL, 'k').
  async chord(...keys) {
    const down = keys.map((value) => ({ type: 'keyDown', value }));
    const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [...down, ...up] }] });
  }
  async type(el, text) { return this.cmd('POST', `/element/${el}/value`, { text }); }
  async text(el) { return this.cmd('GET', `/element/${el}/text`); }
  async click(el) {
    // A passing overlay (a fading splash, a closing popover) can intercept a click for a
    // moment: retry briefly. WebKit's driver also sometimes misjudges fixed-position
    // elements as not interactable; then fall back to the element's own click. An element
    // drawn anew since it was found is found again the same way.
    const deadline = Date.now() + 3000;
    for (;;) {
      try {
        return await this.cmd('POST', `/element/${el}/click`, {});
      } catch (e) {
        const kind = e.webdriver?.error;
        if (kind === 'element click intercepted' && Date.now() < deadline) { await sleep(150); continue; }
        const locator = this.locators.get(el);
        if (kind === 'stale element reference' && locator && Date.now() < deadline) {
          el = await this.findUsing(locator.using, locator.value);
          continue;
        }
        if (kind !== 'element not interactable' && kind !== 'element click intercepted') throw e;
        return this.exec('arguments[0].click();', { 'element-6066-11e4-a52e-4f735466cecf': el });
      }
    }
  }
  async title() { return this.cmd('GET', '/title'); }
  async url() { return this.cmd('GET', '/url'); }
  async windowRect() { return this.cmd('GET', '/window/rect'); }
  async setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  async screenshot(file) {
    const b64 = await this.cmd('GET', '/screenshot');
    writeFileSync(file, Buffer.from(b64, 'base64'));
  }
  // Polls fn until it answers truthy. Now and then WebKit's driver
  // cannot read the answer of a script call ("Could not parse script result"), which
  // says nothing about the page: that counts as one more poll, said on standard
  // error; any other error ends the wait.
  async waitFor(fn, { timeout = 10000, interval = 100 } = {}) {
    const started = Date.now();
    const deadline = started + timeout;
    for (;;) {
      let v;
      try {
        v = await fn();
      } catch (e) {
        if (!lostAnswer(e) || Date.now() > deadline) throw e;
        process.stderr.write(`a script call lost its answer during a wait; polling again\n`);
      }
      if (v) { noteWait('a wait', started, timeout); return v; }
      if (Date.now() > deadline) { noteWait('a wait', started, timeout); throw new Error('timed out waiting'); }
      await sleep(interval);
    }
  }

  async quit() {
    try { await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }); } catch { /* already gone */ }
    const pids = [...new Set([...this.appPids, ...childPids(this.driver.pid)])];
    this.driver.kill('SIGTERM');
    for (const pid of pids) { try { process.kill(pid, 'SIGTERM'); } catch { /* ended */ } }
    await sleep(200);
    for (const pid of pids) { try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ } }
    this.bus.kill('SIGTERM');
  }
}

// The environment the window starts with. Every launch gets its own home folders and
// session bus, and one GStreamer registry shared by all runs (as a user's cache
// persists), so each launch does not rescan plugins.
// - 'test' (the tests): WebKit's WebDriver takes a screenshot at the view's next
//   compositing update, which never comes to an idle page composited in software (the
//   application's choice without a GPU), so tests composite in hardware unless they
//   ask otherwise ('' gives the application's own choice). Without a GPU that
//   compositing runs on Mesa's software rasteriser, whose LLVM shader compiler crashed
//   the web process's compositor thread now and then on a busy machine (a lost page
//   mid-test): the plain software rasteriser, with no LLVM code generation at all,
//   draws the same pictures.
// - 'user' (the benches): the caller's environment as it is, as when a user starts
//   the application. The rasteriser choice above adds about 190 MiB of anonymous
//   memory to the window's process, which no user would see.
export function launchEnvironment({ launch = 'test', home, busAddress, env = {} }) {
  const registry = { GST_REGISTRY: path.join(tmpdir(), 'vorel-e2e-gst-registry.bin') };
  if (launch === 'user') return { ...registry, ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, ...home, ...env };
  if (launch !== 'test') throw new Error(`unknown launch kind: ${launch}`);
  return { ...registry, GALLIUM_DRIVER: 'softpipe', DRAW_USE_LLVM: '0', ...process.env,
    VOREL_HARDWARE_ACCELERATION: 'always', DBUS_SESSION_BUS_ADDRESS: busAddress, ...home, ...env };
}

// Starts the app with a fresh (or given) home; resolves to a Session. `launch` is
// 'test' or 'user' (see launchEnvironment).
export async function startApp({ home = makeHome(), env = {}, args = [], launch = 'test' } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run under xvfb-run');
  const port = await freePort();
  const bus = await startBus(home);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--replace-on-new-session'], {
    env: launchEnvironment({ launch, home, busAddress: bus.address, env }),
    stdio: ['ignore', 'ignore', process.env.VOREL_E2E_VERBOSE ? 'inherit' : 'ignore'],
  });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch { /* not up yet */ }
    if (Date.now() > deadline) { driver.kill(); bus.child.kill(); throw new Error('WebKitWebDriver did not start'); }
    await sleep(100);
  }
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: BIN, args: ['--automation', ...args] } },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) { driver.kill(); bus.child.kill(); throw new Error(`session failed: ${JSON.stringify(json)}`); }
  const session = new Session(base, json.value.sessionId, driver, home, bus.child);
  await session.cmd('POST', '/timeouts', { implicit: 5000, script: 30000 });
  // A new automation session starts on a blank page; load the application's page.
  if (!String(await session.url()).startsWith('vorel://localhost/')) {
    await session.cmd('POST', '/url', { url: 'vorel://localhost/' });
  }
  // The page renders after the session starts, and its application script runs only
  // after the page's first frame: wait for the bridge and the first render.
  await session.waitFor(() => session.exec(
    'return !!window.__VOREL__ && document.readyState === "complete" && !!document.getElementById("root")?.firstChild;'));
  return session;
}

export const CTRL = '\uE009';
export const SCREENSHOT_DIR = process.env.VOREL_SCREENSHOTS || path.join(ROOT, 'build', 'screenshots');
