// The command layer in the real window: waiting tasks hold no thread, message boxes
// answer both ways, and a store change made just before the window closes is kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { dataDir, makeHome, startApp } from './lib/driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const findWindow = (app, title) => app.waitFor(() => {
  try {
    return execFileSync('xdotool', ['search', '--name', title], { encoding: 'utf8' }).trim().split('\n')[0];
  } catch { return ''; }
});

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

describe('commands', () => {
  it('answers at once while 200 folder dialogs wait', async () => {
    const app = await startApp();
    try {
      await app.invoke('workspace_set_profile', { key: 'local' });
      await app.exec(`window.__links = 0;
        for (let i = 0; i < 200; i++) window.__VOREL__.invoke('workspace_link_folder', {}).then(() => window.__links++, () => window.__links++);`);
      // One dialog is shown; the other calls wait their turn without holding a thread.
      await findWindow(app, 'Link a repository folder');
      const timed = async (name, args) => {
        const started = Date.now();
        const r = await app.invoke(name, args);
        return [r, Date.now() - started];
      };
      const [list, listMs] = await timed('workspace_list', {});
      assert.deepEqual(list, { ok: [] });
      const [write, writeMs] = await timed('write_file', { filePath: '/tmp/vorel-not-here', content: 'x' });
      assert.deepEqual(write, { err: { OutsideWorkspace: '/tmp/vorel-not-here' } });
      const [read, readMs] = await timed('get_file_content', { filePath: '/tmp/vorel-not-here' });
      assert.deepEqual(read, { err: 'UnsupportedFileType' });
      for (const ms of [listMs, writeMs, readMs]) assert.ok(ms < 1000, `answered in ${ms} ms`);
      assert.equal(await app.exec('return window.__links;'), 0);
    } finally {
      await app.quit();
    }
  });

  it('shows message boxes with their buttons and answers both ways', async () => {
    const app = await startApp();
    try {
      const ask = async (args, key) => {
        await app.exec(`window.__answer = 'pending';
          window.__VOREL__.invoke('plugin:dialog|message', arguments[0]).then((v) => { window.__answer = v; }, (e) => { window.__answer = { err: e }; });`, args);
        const id = await findWindow(app, args.title);
        execFileSync('xdotool', ['windowfocus', '--sync', id]);
        execFileSync('xdotool', ['key', key]);
        return app.waitFor(async () => {
          const v = await app.exec('return window.__answer;');
          return v === 'pending' ? undefined : { v };
        });
      };
      assert.deepEqual(await ask({ message: 'Delete?', title: 'Vorel confirm', kind: 'warning', buttons: 'OkCancel' }, 'Escape'), { v: false });
      assert.deepEqual(await ask({ message: 'Keep?', title: 'Vorel ask', kind: 'info', buttons: 'YesNo' }, 'Return'), { v: true });
      assert.deepEqual(await ask({ message: 'Save?', title: 'Vorel custom', kind: 'error', buttons: { ok: 'Save', cancel: 'Discard' } }, 'Return'), { v: true });
      assert.deepEqual(await app.invoke('plugin:dialog|message', { message: 'x', buttons: 'Maybe' }),
        { err: 'The message box has no button set named Maybe' });
      assert.deepEqual(await app.invoke('plugin:dialog|message', { message: 7 }),
        { err: 'invalid args `message` for command `plugin:dialog|message`: invalid type: integer `7`, expected a string' });
    } finally {
      await app.quit();
    }
  });

  it('keeps a store change made just before the window closes, in member order', async () => {
    const home = makeHome();
    let app = await startApp({ home });
    const pids = [...app.appPids];
    try {
      // The settings store: the page reaches no other store it may write.
      const rid = (await app.invoke('plugin:store|load', { path: '.setting.dat' })).ok;
      await app.invoke('plugin:store|set', { rid, key: 'k', value: { b: 1, a: [2], c: { z: 0, y: 1 } } });
      // Close the window at once, well within the automatic save's delay.
      await app.cmd('DELETE', '/window').catch(() => {});
      await app.waitFor(() => pids.every((pid) => !alive(pid)), { timeout: 10000 });
    } finally {
      await app.quit();
    }
    const file = path.join(dataDir(home), '.setting.dat');
    assert.ok(existsSync(file), 'saved when the main loop ended');
    const text = readFileSync(file, 'utf8');
    assert.ok(text.indexOf('"b"') < text.indexOf('"a"') && text.indexOf('"z"') < text.indexOf('"y"'), text);
    const setting = readFileSync(path.join(dataDir(home), '.setting.dat'), 'utf8');
    assert.match(setting.replace(/\s+/g, ''), /"setting":\{"id":"[^"]+","haptic_feedback":true,"ssh_key":null\}/);
    app = await startApp({ home });
    try {
      const rid = (await app.invoke('plugin:store|load', { path: '.setting.dat' })).ok;
      const got = await app.execAsync(`const done = arguments[arguments.length - 1];
        window.__VOREL__.invoke('plugin:store|get', { rid: arguments[0], key: 'k' }).then((v) => done(JSON.stringify(v)));`, rid);
      assert.equal(got, '[{"b":1,"a":[2],"c":{"z":0,"y":1}},true]');
    } finally {
      await app.quit();
    }
  });
});
