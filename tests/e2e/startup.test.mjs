// Fatal start-up failures end the process with status 101 and their message.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, it } from 'node:test';

import { BIN, makeHome } from './lib/driver.mjs';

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
