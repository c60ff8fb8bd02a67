import { describe, expect, it } from 'vitest';

import { platformFlagsFor } from '../lib/platform';
import type { WorkspaceEntryView } from '../models/workspace';
import { entryLocationText, rowMenuItems, revealLabel } from './RepositoryList';
import { profileKeyFor } from './WorkspaceProvider';

describe('profileKeyFor', () => {
  it.each<[string, boolean, { id: number | string; email: string } | undefined, string]>([
    ['Production', true, { id: 42, email: 'a@b' }, 'production-42'],
    ['Dev', true, { id: 42, email: 'a@b' }, 'dev-42'],
    ['Production', false, undefined, 'local'],
    ['Dev', true, undefined, 'local'],
    ['Production', false, { id: 42, email: 'a@b' }, 'local'],
  ])('%s, signed in %s -> %s', (env, loggedIn, user, key) => {
    expect(profileKeyFor(env, loggedIn, user)).toBe(key);
  });
});

const view = (over: Partial<WorkspaceEntryView> & { kind?: 'managed' | 'linked'; remote?: boolean }): WorkspaceEntryView => ({
  repo: {
    id: 'r1',
    name: 'app',
    location: over.kind === 'linked' ? { kind: 'linked', path: over.path ?? '/x' } : { kind: 'managed', slug: 'app' },
    remote: over.remote ? { host: 'vorel.dev', full_name: 'me/app', web_url: 'https://vorel.dev/me/app' } : null,
  },
  path: over.path ?? '/data/profiles/local/repos/app',
  missing: over.missing ?? false,
});

describe('repository rows', () => {
  it.each<[string, WorkspaceEntryView, string]>([
    ['a linked entry below home shows a tilde', view({ kind: 'linked', path: '/home/u/code/app' }), '~/code/app'],
    ['a linked entry with backslashes shows in full', view({ kind: 'linked', path: 'C:\\home\\u\\app' }), 'C:\\home\\u\\app'],
    ['a managed entry with a remote shows host and name', view({ remote: true }), 'vorel.dev/me/app'],
    ['a managed entry without a remote', view({}), 'On this device'],
  ])('%s', (_name, entry, text) => {
    expect(entryLocationText(entry, '/home/u')).toBe(text);
  });

  const desktop = platformFlagsFor('linux');
  const phone = platformFlagsFor('ios');
  it.each<[string, WorkspaceEntryView, ReturnType<typeof platformFlagsFor>, string[]]>([
    ['managed with a remote', view({ remote: true }), desktop, ['open', 'reveal', 'rename', 'copy-remote', 'separator', 'remove', 'delete']],
    ['linked: no delete', view({ kind: 'linked' }), desktop, ['open', 'reveal', 'rename', 'separator', 'remove']],
    ['missing: locate, no reveal', view({ kind: 'linked', missing: true }), desktop, ['locate', 'rename', 'separator', 'remove']],
    ['on a phone: no reveal', view({}), phone, ['open', 'rename', 'separator', 'remove', 'delete']],
  ])('menu of a %s entry', (_name, entry, flags, items) => {
    expect(rowMenuItems(entry, flags)).toEqual(items);
  });

  it.each([
    ['windows', 'Show in Explorer'],
    ['macos', 'Show in Finder'],
    ['linux', 'Show in file manager'],
  ])('reveal label on %s', (name, label) => {
    expect(revealLabel(platformFlagsFor(name))).toBe(label);
  });
});
