import { act } from 'react';
import { afterEach, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import { CommitBox } from './CommitBox';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
});

const box = () => document.querySelector('[data-testid="commit-message"]') as HTMLTextAreaElement;

it('a failing status leaves the change count unknown instead of "no changes"', async () => {
  let status: unknown = {};
  installBridge((cmd) => (cmd === 'git_status' ? status : null));
  view = await render(<CommitBox path="/w/app" onCommitted={() => {}} />);
  await flush();
  expect(box().placeholder).toBe('No changes to commit');
  expect(box().disabled).toBe(true);

  status = Promise.reject({ GitError: "unsupported mandatory extension: 'link'" });
  (status as Promise<unknown>).catch(() => {});
  await act(async () => window.dispatchEvent(new Event('focus')));
  await flush();
  expect(box().placeholder).toBe('Commit message');
  expect(box().disabled).toBe(false);
});
