// The application's own commands through the page: settings, refusals, task order.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startApp } from './lib/driver.mjs';

describe('commands from the page', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.quit(); });

  it('get_setting answers the record set-up made, which the page store also reads', async () => {
    const { ok: setting } = await app.invoke('get_setting');
    assert.match(setting.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(setting.haptic_feedback, true);
    assert.equal(setting.ssh_key, null);
    const rid = (await app.invoke('plugin:store|load', { path: '.setting.dat' })).ok;
    const [stored, exists] = (await app.invoke('plugin:store|get', { rid, key: 'setting' })).ok;
    assert.equal(exists, true);
    assert.deepEqual(stored, { id: setting.id, haptic_feedback: true, ssh_key: null });
  });

  it('refuses unknown commands and ill-typed arguments with the exact texts', async () => {
    assert.deepEqual(await app.invoke('get_Setting'), { err: 'Command get_Setting not found' });
    assert.deepEqual(await app.invoke('git_switch_branch', { path: '/r', name: 'b', create: 'yes' }), {
      err: 'invalid args `create` for command `git_switch_branch`: invalid type: string "yes", expected a boolean',
    });
    const huge = 'x'.repeat(5_000_000);
    assert.deepEqual(await app.invoke('git_switch_branch', { path: huge, name: 1, create: true }), {
      err: 'invalid args `name` for command `git_switch_branch`: invalid type: integer `1`, expected a string',
    });
  });

  it('answers tasks in completion order: a waiting task does not hold up another', async () => {
    // workspace_link_folder waits on the folder dialog; workspace_list answers meanwhile.
    await app.invoke('workspace_set_profile', { key: 'local' });
    await app.exec(`window.__order = [];
      window.__VOREL__.invoke('workspace_link_folder', {}).then((v) => window.__order.push(['link', v]), (e) => window.__order.push(['link-err', e]));
      setTimeout(() => window.__VOREL__.invoke('workspace_list', {}).then((v) => window.__order.push(['list', v])), 300);`);
    await app.waitFor(() => app.exec('return window.__order.length >= 1;'));
    assert.deepEqual(await app.exec('return window.__order;'), [['list', []]]);
    // Close the dialog as a user would.
    await app.waitFor(() => {
      try {
        return execFileSync('xdotool', ['search', '--name', 'Link a repository folder'], { encoding: 'utf8' }).trim();
      } catch { return ''; }
    });
    const dialog = execFileSync('xdotool', ['search', '--name', 'Link a repository folder'], { encoding: 'utf8' }).trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
    execFileSync('xdotool', ['key', 'Escape']);
    await app.waitFor(() => app.exec('return window.__order.length >= 2;'), { timeout: 15000 });
    assert.deepEqual(await app.exec('return window.__order;'), [['list', []], ['link', null]]);
    await sleep(100);
  });
});
