// The agent chat in the real window with the built-in agent running in the process.
// The Vorel and Velt sign-ins go to the providers' loopback sign-in fixture
// (oauth2-mock-server behind /oauth, /api/v1/user, Velt's /connect and /v1/cli/token);
// a test `.desktop` handler stands in for the system browser and follows each address
// with `curl -L`, so the real redirect reaches the agent's callback listener. The
// model is a scripted OpenAI-compatible service on 127.0.0.1 (lib/model.mjs).
// One window serves the steps in order; runs inside a private network namespace.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';

import { CTRL, ROOT, SCREENSHOT_DIR, dataDir, installBrowser, makeHome, startApp } from '../lib/driver.mjs';
import { held, refusal, startModel, text, toolCall } from '../lib/model.mjs';

const isolated = !!process.env.VOREL_E2E_NETNS;
const ENTER = '\uE007';
const SHIFT = '\uE008';

// The sign-in fixture prints its port, then serves until it is ended.
async function startSignInFixture() {
  const child = spawn('node', [path.join(ROOT, 'tests/peers/providers/sign_in_fixture.mjs')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  process.on('exit', () => child.kill());
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`sign-in fixture ended (${code})`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
  });
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    child,
    journal: async () => (await fetch(`${origin}/journal`)).json(),
    control: (body) => fetch(`${origin}/control`, { method: 'POST', body: JSON.stringify(body) }),
  };
}

describe('agent chat in the real window', { skip: !isolated && 'needs a private network namespace (root)' }, () => {
  let app;
  let home;
  let repo;
  let browserLog;
  let model;
  let services;
  let vorelToken;

  const git = (...args) => execFileSync('git', args, {
    cwd: repo, encoding: 'utf8',
    env: { ...process.env, HOME: home.HOME, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@e',
      GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@e' },
  }).trim();

  // Files beneath a folder whose text holds `needle`.
  const filesHolding = (dir, needle) => spawnSync('grep', ['-rlF', '--', needle, dir], { encoding: 'utf8' }).stdout
    .split('\n').filter(Boolean);
  // The window's picture trails the page by a frame or two: let it catch up first.
  const shot = async (name) => {
    await app.execAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));');
    await new Promise((r) => setTimeout(r, 250));
    await app.screenshot(path.join(SCREENSHOT_DIR, `${name}.png`));
  };
  const chatText = () => app.exec(`return document.querySelector('.chat-window')?.innerText ?? '';`);
  const waitChatText = (want, timeout = 15000) => app.waitFor(async () => {
    const t = await chatText();
    return typeof want === 'string' ? t.includes(want) : want.test(t);
  }, { timeout }).catch(async (e) => { throw new Error(`${want} not shown; the chat reads: ${await chatText()} (${e.message})`); });
  const chatButton = (label) => app.findX(`//*[contains(@class,"chat-window")]//button[normalize-space(.)="${label}"]`);
  const chatTitled = (title) => app.find(`.chat-window button[title="${title}"]`);
  const composer = () => app.find('.chat-window textarea');
  const turnEnds = () => app.exec('return window.__turnEnds.slice();');
  const send = async (message) => {
    await app.type(await composer(), message);
    await app.type(await composer(), ENTER);
  };
  const idle = () => app.waitFor(() => app.exec(`return !!document.querySelector('.chat-window button[title="Send (Enter)"]');`),
    { timeout: 15000 });

  before(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    [model, services] = await Promise.all([startModel(), startSignInFixture()]);
    home = makeHome();
    browserLog = installBrowser(home);
    repo = path.join(home.HOME, 'work', 'demo');
    mkdirSync(repo, { recursive: true });
    git('init', '-q', '-b', 'main');
    writeFileSync(path.join(repo, 'README.md'), '# Demo\n');
    git('add', '.');
    git('commit', '-qm', 'first');
    const at = '2024-01-01T00:00:00+00:00';
    const profile = path.join(dataDir(home), 'profiles', 'local');
    mkdirSync(profile, { recursive: true });
    writeFileSync(path.join(profile, 'workspace.json'), JSON.stringify({ repos: [{
      id: '3a4b5c6d-7e8f-4a1b-9c2d-3e4f5a6b7c8d', name: 'demo', location: { kind: 'linked', path: repo, bookmark: null },
      remote: null, added_at: at, last_opened_at: at }] }, null, 2));
    await launch();
  });
  // Starts the window (again, after a quit) on the same home, and counts its turn ends.
  const launch = async () => {
    app = await startApp({ home, env: {
      GIT_CONFIG_NOSYSTEM: '1',
      VOREL_API_URL: services.origin,
      VOREL_CLOUD_URL: model.url,
      VELT_WEB_URL: services.origin,
      VELT_CODE_BASE_URL: `${services.origin}/v1`,
      VOREL_ANTHROPIC_BASE_URL: model.url,
      VOREL_CLAUDE_ALLOW_LIST: 'dev@example.com',
      VOREL_SIGN_IN_WAIT_S: '30',
    } });
    await app.setWindowRect({ width: 1280, height: 800 });
    await app.splashGone();
    // Every turn end the page receives, counted beside the chat's own listener.
    await app.execAsync(`const done = arguments[0]; window.__turnEnds = [];
      window.__VOREL__.listen('agent_turn_ended', (p) => window.__turnEnds.push(p)).then(() => done(), () => done());`);
  };
  after(async () => {
    await app?.quit();
    services?.child.kill();
    await model?.close();
  });

  it('signs the Vorel agent in through the browser, opens a session and streams a reply', async () => {
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.click(await app.findX('//*[@data-testid="repo-row"]//*[normalize-space(.)="demo"]'));
    await app.click(await app.find('.chat-fab__button'));
    await waitChatText('Sign in to chat with Vorel Code about your repository.');
    await shot('chat-sign-in');
    await app.click(await chatButton('Sign in to Vorel Code'));
    await waitChatText('Ask anything about this repository.', 30000);
    const opened = readFileSync(browserLog, 'utf8');
    assert.match(opened, new RegExp(`^${services.origin}/oauth/authorize\\?response_type=code&client_id=vorel-code-cli&`, 'm'));
    const journal = await services.journal();
    assert.ok(journal.includes('POST /oauth/token') && journal.includes('GET /api/v1/user'), journal.join(', '));
    await shot('chat-ready');

    model.push(text('Hello from the **scripted** model. It streams in pieces.', { size: 3, pauseMs: 60 }));
    await send('Say hello');
    // The reply shows while it is still arriving, then whole.
    await waitChatText(/Hello from(?![^]*pieces\.)/);
    await waitChatText('Hello from the scripted model. It streams in pieces.');
    await idle();
    // The first prompt names the conversation in the header.
    await app.waitFor(async () => (await app.exec(`return document.querySelector('.chat-window').firstElementChild.innerText;`))
      .includes('· Say hello'));
    await shot('chat-reply');
    const [request] = model.completions().slice(-1);
    assert.match(request.authorization, /^Bearer \S+/);
    vorelToken = request.authorization.slice('Bearer '.length);
    // The token the agent stored and sends is the one the service issued.
    const [stored] = filesHolding(home.HOME, vorelToken);
    assert.equal(statSync(stored).mode & 0o777, 0o600);
    // The session also reaches the official MCP server beside the model, with the same token.
    const mcp = model.requests.filter((r) => r.path === '/mcp');
    assert.ok(mcp.length > 0 && mcp.every((r) => r.authorization === request.authorization), JSON.stringify(mcp));
    assert.equal(request.body.stream, true);
    assert.equal(request.body.messages.at(-1).role, 'user');
    assert.match(JSON.stringify(request.body.messages.at(-1).content), /Say hello/);
    assert.equal((await turnEnds()).length, 1);
  });

  // The permission card of a write, answered by `label`; resolves to the card's text, its
  // buttons and the details shown when unfolded.
  const answerWrite = async (file, content, label, after) => {
    model.push(toolCall('write_file', { path: file, content }), text(after));
    const ends = (await turnEnds()).length;
    await send(`Write ${file}`);
    const card = await app.find('[data-testid="permission-card"]', { timeout: 15000 });
    const seen = await app.exec(`const card = arguments[0];
      return { text: card.querySelector('span').innerText, buttons: [...card.querySelectorAll('button')].map((b) => b.title || b.innerText) };`,
    { 'element-6066-11e4-a52e-4f735466cecf': card });
    assert.ok(!existsSync(path.join(repo, file)), 'nothing is written before the answer');
    // An accent bar down the card's left edge, straight to its corners.
    seen.corners = await app.exec(`const s = getComputedStyle(arguments[0]);
      return [s.borderTopLeftRadius, s.borderBottomLeftRadius, s.borderLeftWidth !== '0px'];`, { 'element-6066-11e4-a52e-4f735466cecf': card });
    await app.click(await chatTitled('Expand details'));
    seen.details = await app.exec(`return document.querySelector('[data-testid="permission-card"]').innerText;`);
    await shot(`chat-permission-${label.toLowerCase()}`);
    await app.click(await chatButton(label));
    await waitChatText(after);
    await idle();
    await app.waitFor(async () => (await turnEnds()).length > ends);
    // Exactly one turn end per prompt, however long one waits.
    await new Promise((r) => setTimeout(r, 400));
    seen.ends = (await turnEnds()).slice(ends);
    return seen;
  };

  it('asks before a write: the card has the title, its details and four answers, and Allow writes', async () => {
    const seen = await answerWrite('notes.txt', 'one\ntwo\n', 'Allow', 'Wrote notes.txt.');
    // A write's question carries the change only: the card's fixed title, then the diff.
    assert.equal(seen.text, 'Vorel Code wants to make a change.');
    assert.deepEqual(seen.corners, ['0px', '0px', true]);
    assert.match(seen.details, /^notes\.txt$/m, 'the diff names the file relative to the repository');
    assert.ok(!seen.details.includes(repo), seen.details);
    assert.deepEqual(seen.buttons, ['Expand details', 'Allow', 'Always allow', 'Reject', 'Always reject']);
    assert.match(seen.details, /\+ one\n\+ two/);
    assert.equal(readFileSync(path.join(repo, 'notes.txt'), 'utf8'), 'one\ntwo\n');
    assert.equal(seen.ends.length, 1);
    assert.equal(seen.ends[0].error ?? null, null);
    assert.equal(await app.exists('[data-testid="permission-card"]'), false);
    assert.match(await chatText(), /done/);
  });

  it('writes nothing when the write is rejected, and still ends the turn once', async () => {
    const seen = await answerWrite('rejected.txt', 'no\n', 'Reject', 'Left it alone.');
    assert.ok(!existsSync(path.join(repo, 'rejected.txt')));
    assert.equal(seen.ends.length, 1);
    assert.equal(git('status', '--porcelain'), '?? notes.txt');
  });

  it('stops a reply that is still streaming, and a turn waiting at its permission question', async () => {
    const ends = (await turnEnds()).length;
    model.push(held('Thinking it over'));
    await send('Take your time');
    await waitChatText('Thinking it over');
    await shot('chat-streaming');
    assert.equal(model.openStreams(), 1);
    await app.click(await chatTitled('Stop'));
    await idle();
    await app.waitFor(async () => (await turnEnds()).length === ends + 1);
    assert.equal((await turnEnds()).at(-1).stop_reason, 'cancelled');
    // The agent lets go of the model's stream.
    await app.waitFor(() => model.openStreams() === 0, { timeout: 5000 });

    // Stopping while a write waits for its answer drops the card and writes nothing.
    model.push(toolCall('write_file', { path: 'stopped.txt', content: 'no\n' }));
    await send('Write stopped.txt');
    await app.find('[data-testid="permission-card"]', { timeout: 15000 });
    await app.click(await chatTitled('Stop'));
    await idle();
    await app.waitFor(async () => (await turnEnds()).length === ends + 2);
    assert.equal(await app.exists('[data-testid="permission-card"]'), false);
    assert.equal((await turnEnds()).at(-1).stop_reason, 'cancelled');
    assert.ok(!existsSync(path.join(repo, 'stopped.txt')));

    // The next prompt goes through as usual.
    model.push(text('Back again.\n\n```js\nconsole.log(1);\n```\n', { size: 8 }));
    await send('Are you there?');
    await waitChatText('Back again.');
    await idle();
    // A fenced block shows its language and copies its text.
    await waitChatText(/js\s*Copy\s*console\.log\(1\);/);
    await app.click(await chatButton('Copy'));
    await app.waitFor(async () => (await chatText()).includes('Copied'), { timeout: 3000 });
  });

  it('changes the model and skips approval through the footer', async () => {
    const picker = await app.find('.chat-window select');
    assert.equal(await app.exec('return arguments[0].value;', { 'element-6066-11e4-a52e-4f735466cecf': picker }), 'velt-nova');
    await app.click(await app.find('.chat-window select option[value="velt-swift"]'));
    await app.waitFor(() => app.exec(`return document.querySelector('.chat-window select').value === 'velt-swift';`));
    model.push(text('Answered by the other model.'));
    await send('Which model?');
    await waitChatText('Answered by the other model.');
    await idle();
    assert.equal(model.completions().at(-1).body.model, 'velt-swift');

    const skip = await app.findX('//*[contains(@class,"chat-window")]//label[normalize-space(.)="Skip approval"]/input');
    await app.click(skip);
    await app.waitFor(() => app.exec('return arguments[0].checked;', { 'element-6066-11e4-a52e-4f735466cecf': skip }));
    model.push(toolCall('write_file', { path: 'auto.txt', content: 'auto\n' }), text('Wrote it without asking.'));
    await send('Write auto.txt');
    await waitChatText('Wrote it without asking.');
    await idle();
    assert.equal(readFileSync(path.join(repo, 'auto.txt'), 'utf8'), 'auto\n');
    assert.equal(await app.exists('[data-testid="permission-card"]'), false);
    await shot('chat-footer');
    await app.click(skip);
    await app.waitFor(() => app.exec('return !arguments[0].checked;', { 'element-6066-11e4-a52e-4f735466cecf': skip }));
  });

  it('asks no more for that tool once the write is always allowed', async () => {
    const seen = await answerWrite('always.txt', 'a\n', 'Always allow', 'Allowed for good.');
    assert.equal(seen.ends.length, 1);
    model.push(toolCall('write_file', { path: 'always.txt', content: 'b\n' }), text('Changed without asking.'));
    await send('Change always.txt');
    await waitChatText('Changed without asking.');
    await idle();
    assert.equal(await app.exists('[data-testid="permission-card"]'), false);
    assert.equal(readFileSync(path.join(repo, 'always.txt'), 'utf8'), 'b\n');
  });

  it('shows the model service\'s refusals as notices, with Open billing where paying helps', async () => {
    const cases = [
      { status: 402, message: 'Your plan does not include Vorel Code Cloud.', title: 'Vorel Code Cloud needs a plan', billing: true },
      { status: 429, message: 'Monthly Allowance exhausted.', title: 'Monthly allowance used', billing: true },
      { status: 429, message: 'Slow down a little.', title: 'Request limit reached', billing: false },
      { status: 500, message: 'The model crashed.', title: null, billing: false },
    ];
    for (const c of cases) {
      const ends = (await turnEnds()).length;
      model.push(refusal(c.status, { error: { message: c.message } }));
      await send(`Try ${c.status}`);
      await waitChatText(c.message);
      await idle();
      await app.waitFor(async () => (await turnEnds()).length === ends + 1);
      const notice = await app.exec(`const all = document.querySelectorAll('.chat-window [role="alert"]');
        const last = all[all.length - 1];
        return { text: last.innerText, billing: [...last.querySelectorAll('button')].some((b) => b.innerText === 'Open billing') };`);
      assert.equal(notice.billing, c.billing, c.message);
      if (c.title) assert.ok(notice.text.startsWith(c.title), notice.text);
      else assert.equal(notice.text.trim(), c.message);
      if (c.status === 402) {
        await shot('chat-no-plan');
        await app.click(await chatButton('Open billing'));
        await app.waitFor(() => /\/billing$/m.test(readFileSync(browserLog, 'utf8')));
      }
    }
    // A turn that ended with an error is shown, not logged by the page.
    const log = readFileSync(path.join(dataDir(home), 'logs', 'Vorel.log'), 'utf8');
    assert.deepEqual(log.split('\n').filter((line) => line.includes('agent turn ended')), []);
  });

  // How far the transcript stands from its end once an open has settled.
  const fromEnd = async () => {
    await app.execAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));');
    await new Promise((r) => setTimeout(r, 800));
    return app.exec(`const m = document.querySelector('.chat-window .chat-messages');
      return { gap: Math.round(m.scrollHeight - m.clientHeight - m.scrollTop), top: m.scrollTop, height: m.scrollHeight };`);
  };
  // The header's texts: for each, whether a box that clips it cuts it off.
  const headerTexts = () => app.exec(`const row = document.querySelector('.chat-window').firstElementChild;
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    const out = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      let cut = false;
      for (let el = node.parentElement; el && el !== row.parentElement; el = el.parentElement) {
        if (getComputedStyle(el).overflowX !== 'visible' && box.right > el.getBoundingClientRect().right + 0.5) cut = true;
      }
      out.push({ text: node.textContent, cut });
    }
    return out;`);

  it('starts a new conversation and reopens an earlier one from the history', async () => {
    await app.click(await chatTitled('New conversation'));
    await waitChatText('Ask anything about this repository.');
    // The placeholder stands in the middle of the empty transcript.
    const placed = await app.exec(`const m = document.querySelector('.chat-window .chat-messages').getBoundingClientRect();
      const t = [...document.querySelectorAll('.chat-window .chat-messages *')]
        .find((e) => e.children.length === 0 && e.textContent === 'Ask anything about this repository.').getBoundingClientRect();
      return { middle: m.top + m.height / 2, text: t.top + t.height / 2 };`);
    assert.ok(Math.abs(placed.middle - placed.text) <= 12, JSON.stringify(placed));
    model.push(text('A fresh start.'));
    await send('Second conversation, about a subject whose name is far too long for the header');
    await waitChatText('A fresh start.');
    await idle();
    // The compact header cuts the title and never the backend's name or version.
    await app.waitFor(async () => (await headerTexts()).some((t) => t.text.startsWith('· Second conversation')));
    const texts = await headerTexts();
    assert.ok(texts.find((t) => t.text.startsWith('· ')).cut, JSON.stringify(texts));
    assert.deepEqual(texts.filter((t) => !t.text.startsWith('· ') && t.cut), [], JSON.stringify(texts));
    await shot('chat-header-title');
    await app.click(await chatTitled('Earlier conversations'));
    const rows = await app.waitFor(async () => {
      const r = await app.exec(`return [...document.querySelectorAll('.chat-window [data-current]')].map((b) => ({ title: b.innerText, current: b.dataset.current }));`);
      return r.length >= 2 && r;
    });
    assert.equal(rows.filter((r) => r.current === 'true').length, 1);
    await shot('chat-history');
    // Escape folds the list, as it does other pop-overs.
    await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
      { type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
    await app.waitFor(async () => !(await app.exists('.chat-window [data-current]')), { timeout: 3000 });
    // Three switches between the two conversations: each open settles at the transcript's end.
    const switchTo = async (shows) => {
      await app.click(await chatTitled('Earlier conversations'));
      await app.click(await app.find('.chat-window button[data-current="false"]'));
      await waitChatText(shows);
      return fromEnd();
    };
    const seen = [];
    seen.push(await switchTo('Hello from the scripted model. It streams in pieces.'));
    assert.ok(!(await chatText()).includes('A fresh start.'));
    await shot('chat-history-opened');
    seen.push(await switchTo('A fresh start.'));
    seen.push(await switchTo('Hello from the scripted model. It streams in pieces.'));
    assert.ok(seen[0].height > 2 * (await app.exec(`return document.querySelector('.chat-window .chat-messages').clientHeight;`)),
      `the first conversation scrolls: ${JSON.stringify(seen)}`);
    assert.deepEqual(seen.map((s) => s.gap <= 1), [true, true, true], JSON.stringify(seen));
    // Closing and reopening the window (Ctrl+K) keeps the conversation.
    await app.chord(CTRL, 'k');
    await app.waitFor(async () => !(await app.exists('.chat-window')));
    await app.chord(CTRL, 'k');
    await waitChatText('Hello from the scripted model. It streams in pieces.');
  });

  it('hands one chunk of 1.5 MiB to the page in pieces over several script calls, all before its turn end', async () => {
    await app.click(await chatTitled('New conversation'));
    await waitChatText('Ask anything about this repository.');
    const line = 'words of one very long line ';
    const body = `${line.repeat(Math.ceil((1.5 * 1048576) / line.length))}the end`;
    // Each text update of the reply as the page takes it: its text, the script call it
    // came in, and how many turn ends the page had seen by then.
    await app.execAsync(`const done = arguments[0];
      const s = window.__long = { texts: [], calls: [], endsSeen: [], call: 0, inCall: false };
      window.__VOREL__.listen('agent_session_update', (e) => {
        const t = e && e.update && e.update.sessionUpdate === 'agent_message_chunk' && e.update.content && e.update.content.text;
        if (typeof t !== 'string') return;
        if (!s.inCall) { s.inCall = true; s.call++; queueMicrotask(() => { s.inCall = false; }); }
        s.texts.push(t);
        s.calls.push(s.call);
        s.endsSeen.push(window.__turnEnds.length);
      }).then((unlisten) => { s.unlisten = unlisten; done(); }, () => done());`);
    const ends = (await turnEnds()).length;
    model.push(text(body, { size: body.length, pauseMs: 0 }));
    await send('One long line, please');
    await app.waitFor(async () => (await turnEnds()).length > ends, { timeout: 30000 });
    await idle();
    const seen = await app.exec(`const s = window.__long; s.unlisten && s.unlisten();
      return { text: s.texts.join(''), longest: Math.max(...s.texts.map((t) => t.length)), calls: new Set(s.calls).size, endsSeen: [...new Set(s.endsSeen)] };`);
    assert.equal(seen.text, body);
    // At most 256 KB of it a script call: the window's thread is never held long.
    assert.ok(seen.longest <= 256 * 1024, `the longest update held ${seen.longest} characters`);
    assert.ok(seen.calls >= 6, `the reply came in ${seen.calls} script calls`);
    assert.deepEqual(seen.endsSeen, [ends]);
    // Its end shows, its start far above is a box, not laid out.
    await waitChatText('the end');
    assert.ok(await app.exists('.chat-window [data-far]'));
  });

  // The newest reply as the page holds it: its parts, those kept as boxes while far from
  // the reader, the header cells of each table shown, and how deep its quotes and lists
  // go, and its emphasis.
  const lastReply = () => app.exec(`const all = document.querySelectorAll('.chat-window [data-role=assistant]');
    const reply = all[all.length - 1];
    const deepest = (kinds) => {
      let depth = 0;
      for (const el of reply.querySelectorAll(kinds)) {
        let d = 0;
        for (let at = el; at && at !== reply; at = at.parentElement) if (at.matches(kinds)) d++;
        depth = Math.max(depth, d);
      }
      return depth;
    };
    return { parts: reply.querySelectorAll('.flow-root').length, far: reply.querySelectorAll('[data-far]').length,
      depth: deepest('blockquote, li'), emphasis: deepest('em, strong, del'),
      heads: [...reply.querySelectorAll('table')].map((t) => [...t.querySelectorAll('thead th')].map((th) => th.textContent).join(',')) };`);
  // Streams `body` as the reply to a prompt in a new conversation, until `end` shows and
  // the turn is over (and, unless it is `short`, its far parts are boxes).
  const longReply = async (body, end, short = false) => {
    await app.click(await chatTitled('New conversation'));
    await waitChatText('Ask anything about this repository.');
    model.push(text(body, { size: 16384, pauseMs: 0 }));
    await send('A long one, please');
    await waitChatText(end, 120000);
    await idle();
    if (short) return lastReply();
    // The parts far above the reader turn into boxes once the page has placed them.
    return app.waitFor(async () => {
      const reply = await lastReply();
      return reply.far > 0 && reply;
    }, { timeout: 15000 }).catch(async () => lastReply());
  };

  it('shows a long table, log lines that start with digits and a deep list in parts, each table with the header', async () => {
    const head = Array.from({ length: 20 }, (_, i) => `col ${i}`);
    const table = `| ${head.join(' | ')} |\n|${' --- |'.repeat(20)}\n${Array.from({ length: 2000 }, (_, r) =>
      `| ${Array.from({ length: 20 }, (_, c) => `r${r}c${c}`).join(' | ')} |\n`).join('')}\nTable done.\n`;
    const log = `${Array.from({ length: 8000 }, (_, i) => `2026-12-19 07:00:${String(i % 60).padStart(2, '0')} INFO request ${i} served\n`).join('')}Log done.\n`;
    const list = Array.from({ length: 1000 }, (_, k) => `${' '.repeat(2 * k)}- level ${k}\n`).join('');
    const tables = await longReply(table, 'Table done.');
    assert.ok(tables.far > 0 && tables.heads.length > 0, JSON.stringify(tables));
    assert.deepEqual([...new Set(tables.heads)], [head.join(',')]);
    await shot('chat-long-table');
    const logs = await longReply(log, 'Log done.');
    assert.ok(logs.far > 0, JSON.stringify(logs));
    const levels = await longReply(list, 'level 999');
    assert.ok(levels.far > 0 && levels.depth <= 32, JSON.stringify(levels));
  });

  it('keeps the window whole through replies nested thousands deep, and after a restart that reopens them', async () => {
    const quotes = `${'> '.repeat(20000)}deep quote end\n`;
    // Deep quotes in a table cell, a megabyte of pipes, an item behind a megabyte of indentation, 5,000 nested items.
    const mixed = `| a | b |\n|---|---|\n| ${'> '.repeat(5000)}cell | x |\n\n${'|'.repeat(1 << 20)}\n\n${' '.repeat(1 << 20)}- far item\n\n` +
      `${'- '.repeat(5000)}deep item end\n`;
    const deep = await longReply(quotes, 'deep quote end', true);
    assert.ok(deep.depth > 0 && deep.depth <= 32, JSON.stringify(deep));
    model.push(text(mixed, { size: 16384, pauseMs: 0 }));
    await send('And a mixed one');
    await waitChatText('deep item end', 120000);
    await idle();
    assert.ok((await lastReply()).depth <= 32);
    assert.equal(await app.exists('.chat-window textarea:not([disabled])'), true);
    await shot('chat-deep-nesting');

    // The next start reopens the conversation: the window and both replies show.
    await app.quit();
    await launch();
    await app.click(await app.find('[data-testid="rail-workspace"]'));
    await app.click(await app.findX('//*[@data-testid="repo-row"]//*[normalize-space(.)="demo"]'));
    await app.click(await app.find('.chat-fab__button'));
    await waitChatText('deep item end', 60000);
    await waitChatText('deep quote end');
    assert.equal(await app.exists('.chat-window textarea:not([disabled])'), true);
  });

  it('shows replies of emphasis nested thousands deep with every word, the composer still answering', async () => {
    // Openers taken in turn from `marks`, each before a word, then their closers in reverse.
    const nested = (marks, n, end) => {
      let open = '';
      let close = '';
      for (let i = 0; i < n; i++) {
        open += `${marks[i % marks.length]}a `;
        close = ` a${marks[i % marks.length]}${close}`;
      }
      return `${open}${end}${close}\n`;
    };
    const replies = [nested(['*', '_'], 2000, 'stars end'), nested(['**', '~~', '`', '_'], 2000, 'mixed end')];
    for (const [i, reply] of replies.entries()) {
      const started = Date.now();
      const { emphasis } = await longReply(reply, i === 0 ? 'stars end' : 'mixed end', true);
      // Generous: as written, the first of these held the page for seconds and then failed.
      assert.ok(Date.now() - started < 60000);
      assert.ok(emphasis > 0 && emphasis <= 16, `nested ${emphasis} deep`);
      const r0 = Date.now();
      assert.equal(await app.exists('.chat-window textarea:not([disabled])'), true);
      assert.ok(Date.now() - r0 < 5000);
    }
    await shot('chat-deep-emphasis');
  });

  it('cycles the window through its three sizes, the full one over the code area', async () => {
    const box = (css) => app.exec(`const w = document.querySelector(arguments[0]);
      const r = w.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];`, css);
    const size = () => app.exec(`return document.querySelector('.chat-window').dataset.size;`);
    const vw = await app.exec('return window.innerWidth;');
    const vh = await app.exec('return window.innerHeight;');
    // The floating sizes stand 1rem from the right and 5rem from the bottom.
    const floating = (w, h) => [vw - 16 - w, vh - 80 - h, w, h];
    const steps = [['Expand', 'expanded', () => floating(520, 600)], ['Fill editor', 'full', () => box('#code-area')],
      ['Collapse', 'compact', () => floating(320, 384)]];
    // The box animates to its new place; on a busy machine under Xvfb a 200 ms move
    // was seen to take five seconds. The next click waits for the box to settle, since
    // a click aims at where the button stood when it was looked up.
    const resize = async ([title, name, want]) => {
      await app.click(await chatTitled(title));
      await app.waitFor(async () => (await size()) === name &&
        JSON.stringify(await box('.chat-window')) === JSON.stringify(await want()), { timeout: 20000 })
        .catch(async () => assert.deepEqual([await size(), await box('.chat-window')], [name, await want()]));
    };
    for (const step of steps) {
      await resize(step);
      await shot(`chat-size-${step[1]}`);
    }

    // A window narrowed to 767 pixels or less turns the full size back to compact and
    // hides the size button.
    await resize(steps[0]);
    await resize(steps[1]);
    const wide = await app.windowRect();
    await app.setWindowRect({ width: 720, height: wide.height });
    await app.waitFor(async () => (await size()) === 'compact' && !(await app.exists('.chat-window button[title="Expand"]')));
    await shot('chat-size-narrow');
    await app.setWindowRect({ width: wide.width, height: wide.height });
    await app.find('.chat-window button[title="Expand"]');
  });

  it('grows the composer with its text up to 96 pixels and sends nothing blank', async () => {
    const box = await composer();
    const height = () => app.exec(`return document.querySelector('.chat-window textarea').getBoundingClientRect().height;`);
    const oneRow = await height();
    const sent = model.completions().length;
    // Enter on spaces sends nothing; Shift+Enter adds a line break.
    await app.type(box, '   ');
    await app.type(box, ENTER);
    for (let i = 0; i < 8; i++) {
      await app.type(box, `line ${i}`);
      await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
        { type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }, { type: 'keyUp', value: SHIFT }] }] });
    }
    const value = await app.exec('return document.querySelector(".chat-window textarea").value;');
    assert.equal(value.split('\n').length, 9, JSON.stringify(value));
    await app.waitFor(async () => (await height()) === 96);
    await shot('chat-composer-tall');
    await app.exec(`const t = document.querySelector('.chat-window textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, '');
      t.dispatchEvent(new Event('input', { bubbles: true }));`);
    await app.waitFor(async () => (await height()) === oneRow);
    assert.ok(oneRow >= 28 && oneRow < 40, `one row is ${oneRow} pixels`);
    assert.equal(model.completions().length, sent, 'nothing was sent');
  });

  // Chooses a backend in the settings panel (or under the sign-in pane, where the
  // selector stands without a panel).
  const chooseBackend = async (id) => {
    if (!(await app.exists(`.chat-window input[name="backend"][value="${id}"]`))) await app.click(await chatTitled('Settings'));
    await app.click(await app.find(`.chat-window input[name="backend"][value="${id}"]`));
  };

  it('signs Velt Code in through the browser after a refusal, and offers its commands as chips', async () => {
    await chooseBackend('velt-code');
    await waitChatText('Sign in to chat with Velt Code about your repository.');
    // A code the service refuses leaves the pane with the reason.
    await services.control({ token: { status: 400, body: { error: 'invalid_grant', error_description: 'The code has expired.' } } });
    await app.click(await chatButton('Sign in with Velt'));
    await waitChatText('Sign-in did not complete (sign-in failed: The code has expired.)', 30000);
    await shot('chat-velt-refused');
    await services.control({});
    await app.click(await chatButton('Sign in with Velt'));
    await waitChatText('Ask anything about this repository.', 30000);
    assert.match(readFileSync(browserLog, 'utf8'), new RegExp(`^${services.origin}/connect\\?`, 'm'));
    const [envFile] = filesHolding(home.XDG_DATA_HOME, 'VELT_API_KEY=velt-key-1');
    assert.ok(envFile, 'the grant is stored in the Velt env file');
    assert.equal(statSync(envFile).mode & 0o777, 0o600);

    const chips = () => app.exec(`return [...document.querySelectorAll('.chat-window button[title]')]
      .map((b) => b.innerText).filter((t) => t.startsWith('/'));`);
    const box = await composer();
    await app.type(box, '/');
    await app.waitFor(async () => (await chips()).length > 0);
    assert.deepEqual(await chips(), ['/models', '/setup']);
    await app.type(box, 'm');
    await app.waitFor(async () => (await chips()).length === 1);
    assert.deepEqual(await chips(), ['/models']);
    await shot('chat-chips');
    await app.click(await chatButton('/models'));
    assert.equal(await app.exec('return document.querySelector(".chat-window textarea").value;'), '/models ');
    await app.type(box, '\uE003'.repeat(8));
    await app.waitFor(async () => (await chips()).length === 0);
  });

  it('takes a Claude key masked, stores it readable only by the user, and never logs it', async () => {
    const key = 'sk-ant-e2e-0123456789abcdef';
    await chooseBackend('claude');
    await waitChatText('Chat with Claude about your repository.');
    const field = await app.find('.chat-window input[placeholder="Anthropic API key"]');
    assert.equal(await app.exec('return arguments[0].type;', { 'element-6066-11e4-a52e-4f735466cecf': field }), 'password');
    await app.type(field, ` ${key} `);
    await shot('chat-claude-key');
    assert.ok(!(await chatText()).includes(key), 'the key is not shown');
    await app.click(await chatButton('Use this key'));
    await waitChatText('Ask anything about this repository.', 30000);
    const stored = filesHolding(home.HOME, key);
    assert.equal(stored.length, 1, `the key is stored once: ${stored}`);
    assert.ok(!readFileSync(stored[0], 'utf8').includes(` ${key}`), 'the key is stored trimmed');
    assert.equal(statSync(stored[0]).mode & 0o777, 0o600);
    const log = readFileSync(path.join(dataDir(home), 'logs', 'Vorel.log'), 'utf8');
    assert.ok(log.length > 0);
    assert.ok(!log.includes(key.slice(8)), 'the log holds the key');
    assert.ok(!log.includes(vorelToken), 'the log holds the Vorel token');
  });

  it('signs the Vorel agent out and forgets its sign-in', async () => {
    const [credentials] = filesHolding(home.HOME, vorelToken);
    await chooseBackend('vorel-code');
    // Back on the Vorel agent, still signed in, a conversation of the folder is resumed.
    await app.find('.chat-window button[title="New conversation"]', { timeout: 15000 });
    await app.click(await chatTitled('Settings'));
    await app.click(await chatButton('Sign out of Vorel Code'));
    await waitChatText('Sign in to chat with Vorel Code about your repository.');
    assert.ok(!existsSync(credentials));
    assert.deepEqual(filesHolding(home.HOME, vorelToken), []);
    await shot('chat-signed-out');
    // The other backends keep their own sign-ins.
    assert.equal(filesHolding(home.XDG_DATA_HOME, 'VELT_API_KEY=velt-key-1').length, 1);
  });
});
