// Fatal start-up failures end the process with status 101 and their message.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

import { BIN, makeHome, startApp } from './lib/driver.mjs';

function run(env) {
  return spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 30000 });
}

describe('start-up failures', () => {
  it('exits 101 when the window cannot be built', () => {
    const home = makeHome();
    const env = { ...home, PATH: process.env.PATH };
    const r = run(env);
    assert.equal(r.status, 101);
    assert.match(r.stderr, /error while running vorel application: .*cannot open display/);
  });

  it('exits 101 when set-up cannot find the data folder', { skip: !process.env.DISPLAY }, () => {
    const r = run({ PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY ?? '' });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^Failed to setup app: error encountered during setup hook: /m);
  });
});

// The environment of a process and of every process below it, by process id.
function environments(pid) {
  const found = new Map();
  const visit = (p) => {
    try {
      const text = readFileSync(`/proc/${p}/environ`, 'utf8');
      found.set(p, new Map(text.split('\0').filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)])));
    } catch { return; /* ended */ }
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === p) visit(Number(name));
      } catch { /* ended */ }
    }
  };
  visit(pid);
  return found;
}

// Benches measure memory and times of the window as a user starts it: the test
// harness's rasteriser and compositing choices stay out of their launches.
describe('launch environment', { skip: !process.env.DISPLAY }, () => {
  const RENDERING = ['GALLIUM_DRIVER', 'DRAW_USE_LLVM', 'VOREL_HARDWARE_ACCELERATION'];

  for (const [launch, expected] of [
    ['user', Object.fromEntries(RENDERING.map((k) => [k, process.env[k]]))],
    ['test', { GALLIUM_DRIVER: process.env.GALLIUM_DRIVER ?? 'softpipe', DRAW_USE_LLVM: process.env.DRAW_USE_LLVM ?? '0',
      VOREL_HARDWARE_ACCELERATION: 'always' }],
  ]) {
    it(`a '${launch}' launch gives the window and its web process the ${launch === 'user' ? "caller's" : "harness's"} rendering settings`, async () => {
      const home = makeHome();
      const app = await startApp({ home, launch });
      try {
        const ui = app.appPids.find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'vorel');
        assert.ok(ui, 'the window process runs');
        const envs = environments(ui);
        const web = [...envs.keys()].filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
        assert.ok(web.length > 0, 'the web process runs');
        for (const pid of [ui, ...web]) {
          const env = envs.get(pid);
          for (const key of RENDERING) assert.equal(env.get(key), expected[key], `${key} of process ${pid}`);
          assert.equal(env.get('HOME'), home.HOME);
        }
      } finally {
        await app.quit();
      }
    });
  }
});

// The script engine's optimising compilers run on the web process's worker threads;
// each thread that compiled keeps its own working memory, so the page gets one.
describe('script engine', { skip: !process.env.DISPLAY }, () => {
  it("the web process compiles the page's hot code on one worker thread", async () => {
    const app = await startApp({ home: makeHome() });
    try {
      await app.waitFor(() => app.exec(`return !!document.querySelector('[data-testid="rail-workspace"]') && !document.querySelector('.splash');`),
        { timeout: 30000 });
      const ui = app.appPids.find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'vorel');
      const web = [...environments(ui).keys()].filter((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
      assert.ok(web.length > 0, 'the web process runs');
      // The page has compiled by now (start-up runs its render paths hot); an idle
      // worker thread may have ended since, so only more than one is a fault.
      const compilers = (pid) => readdirSync(`/proc/${pid}/task`).filter((tid) => {
        try { return readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === 'JITWorker'; } catch { return false; }
      }).length;
      for (const pid of web) assert.ok(compilers(pid) <= 1, `web process ${pid} has ${compilers(pid)} compiler threads`);
    } finally {
      await app.quit();
    }
  });
});

// The first screen draws no Radix component: their rules (most of the Radix
// style sheet) arrive with the first part that draws one, so the start-up page
// neither parses nor indexes them. Once there, the menu draws styled.
describe('start style sheet', { skip: !process.env.DISPLAY }, () => {
  const SHEETS = `return [...document.styleSheets].filter((s) => s.href).map((s) => {
    let radix = 0;
    const walk = (rules) => { for (const r of rules) { if (r.selectorText && /\\.-?rt-/.test(r.selectorText)) radix++; if (r.cssRules) walk(r.cssRules); } };
    walk(s.cssRules);
    return { href: new URL(s.href).pathname, radix };
  });`;

  it('holds no Radix component rules; they load with the first screen that draws one', async () => {
    const app = await startApp({ home: makeHome() });
    try {
      await app.splashGone();
      const atStart = await app.exec(SHEETS);
      assert.equal(atStart.length, 1, `one style sheet at start-up: ${JSON.stringify(atStart)}`);
      assert.equal(atStart[0].radix, 0, `the start style sheet ${atStart[0].href} holds ${atStart[0].radix} Radix component rules`);
      await app.click(await app.find('[data-testid="add-repository"]'));
      await app.find('[data-testid="add-open-folder"]', { timeout: 15000 });
      const later = await app.exec(SHEETS);
      assert.ok(later.some((s) => s.radix > 0), `a sheet with the component rules once the add menu is open: ${JSON.stringify(later)}`);
      // Styled by that sheet: the menu is a column of items, not a plain block.
      const look = await app.exec(`const cs = getComputedStyle(document.querySelector('.rt-DropdownMenuContent')); return [cs.display, cs.flexDirection];`);
      assert.deepEqual(look, ['flex', 'column']);
    } finally {
      await app.quit();
    }
  });
});
