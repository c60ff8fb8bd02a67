import { expect, it } from 'vitest';

import { pushFailureNotice } from './ChangesPanel';

it.each([
  [{ GitError: "No 'origin' remote. Publish to vorel.dev first." }, 'Publish to vorel.dev first, then push.'],
  [
    { GitError: 'Sign in again: the git credential request failed: your session has expired, sign in again' },
    'Sign in again: the git credential request failed: your session has expired, sign in again',
  ],
  [{ GitError: 'vorel.dev rejected the git token' }, 'vorel.dev rejected the git token'],
  ['OutsideWorkspace', 'OutsideWorkspace'],
])('a failed push %j reads %j', (failure, notice) => {
  expect(pushFailureNotice(failure)).toBe(notice);
});
