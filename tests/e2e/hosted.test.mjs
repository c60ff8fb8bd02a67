// Hosted repositories in the real window, against the service fake and `git
// http-backend` on the Dev origin. The servers need the fixed port 127.0.0.1:3000,
// so the scenario (netns/hosted.mjs) runs inside a private network namespace that
// tests/servers/with-servers.sh sets up; it needs root and skips otherwise.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { describe, it } from 'node:test';

import { ROOT } from './lib/driver.mjs';

describe('hosted repositories', () => {
  it('publish, pull, push and clone from the service in the window', (t) => {
    const run = spawnSync(path.join(ROOT, 'tests/servers/with-servers.sh'),
      [process.execPath, '--test', '--test-reporter=spec', path.join(ROOT, 'tests/e2e/netns/hosted.mjs')],
      // Without the outer runner's context, the inner runner would skip its file.
      { stdio: 'inherit', timeout: 300000, env: { ...process.env, NODE_TEST_CONTEXT: undefined } });
    if (run.status === 77) return t.skip('needs root for a private network namespace');
    assert.equal(run.status, 0);
  });
});
