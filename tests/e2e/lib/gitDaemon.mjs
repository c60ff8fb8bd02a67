// `git daemon` serving every repository below a folder over git:// on a free
// 127.0.0.1 port, so clones by address reach a real server without a namespace.
// stop() ends it by its process id.
import { spawn } from 'node:child_process';
import { connect } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

import { freePort } from './driver.mjs';

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port }, () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

export async function startGitDaemon(base) {
  // The free port may be taken again before the daemon binds it: try a few.
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const child = spawn('git', ['daemon', '--export-all', '--reuseaddr', '--informative-errors', `--base-path=${base}`,
      '--listen=127.0.0.1', `--port=${port}`], { stdio: 'ignore' });
    for (let i = 0; i < 100 && child.exitCode === null; i++) {
      if (await accepts(port)) {
        return { port, url: (p) => `git://127.0.0.1:${port}/${p}`, stop: () => child.kill() };
      }
      await sleep(100);
    }
    child.kill();
  }
  throw new Error('git daemon did not start');
}
