import { describe, expect, it } from 'vitest';

import type { BranchInfo } from '../models/git';
import { enterAction, filterBranches } from './BranchPopover';
import { commitButtonText } from './CommitBox';

describe('commitButtonText', () => {
  it.each([
    [null, 'Commit'],
    [0, 'Commit'],
    [1, 'Commit 1 change'],
    [3, 'Commit 3 changes'],
  ])('%s changes read %s', (count, text) => {
    expect(commitButtonText(count)).toBe(text);
  });
});

describe('branch filter', () => {
  const branches: BranchInfo[] = [
    { name: 'main', is_remote: false, is_head: true },
    { name: 'Feature/Login', is_remote: false, is_head: false },
    { name: 'origin/feature/pay', is_remote: true, is_head: false },
  ];
  it('matches anywhere without regard to case, in answer order', () => {
    expect(filterBranches(branches, '  FEATURE ').map((b) => b.name)).toEqual(['Feature/Login', 'origin/feature/pay']);
    expect(filterBranches(branches, '')).toHaveLength(3);
  });
  it('Enter creates an unmatched name, switches to the first match, or does nothing on the head', () => {
    expect(enterAction(branches, ' topic ')).toEqual({ name: 'topic', create: true });
    expect(enterAction(branches, 'pay')).toEqual({ name: 'origin/feature/pay', create: false });
    expect(enterAction(branches, 'mai')).toBeNull();
    expect(enterAction(branches, '')).toBeNull();
  });
});
