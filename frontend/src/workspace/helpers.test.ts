import { afterEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { platformFlagsFor } from '../shell/platform';
import { copyText, normalizePath, openUrl, revealInFolder, shortenPaths } from './helpers';
import { entryLocationText, rowMenuItems, revealLabel } from './RepositoryList';
import { profileKeyFor, type WorkspaceEntryView } from './WorkspaceProvider';

afterEach(() => removeBridge());

describe('normalizePath', () => {
  it.each([
    ['C:\\Users\\u\\app\\', 'C:/Users/u/app'],
    ['/home/u/app///', '/home/u/app'],
    ['/home/u/app', '/home/u/app'],
    ['/', ''],
    ['a\\b/c', 'a/b/c'],
  ])('%s -> %s', (input, output) => {
    expect(normalizePath(input)).toBe(output);
  });
});

describe('shortenPaths', () => {
  const root = '/home/u/app';
  it.each<[string, string, string | undefined, string | undefined, string]>([
    ['cd and a path below the root', 'cd /home/u/app && ls /home/u/app/src', root, undefined, 'ls src'],
    ['the root alone', '/home/u/app', root, undefined, '.'],
    ['the root with a slash before a quote', 'open "/home/u/app/"', root, undefined, 'open "."'],
    ['quoted cd with ; and a backtick kept', '`cd "/home/u/app"; make`', root, undefined, '`make`'],
    ['cd in single quotes with a slash', "cd '/home/u/app'/ && pwd", root, undefined, 'pwd'],
    ['cd not at the start stays', 'echo x && cd /home/u/app && ls', root, undefined, 'echo x && cd . && ls'],
    ['a longer sibling folder is left alone', 'ls /home/u/app2/x', root, undefined, 'ls /home/u/app2/x'],
    ['root before a colon and a comma', '/home/u/app: a, /home/u/app, b', root, undefined, '.: a, ., b'],
    ['backslash root is normalised, text is not', 'C:/w/app/src and C:\\w\\app\\src', 'C:\\w\\app\\', undefined, 'src and C:\\w\\app\\src'],
    ['the home folder becomes ~', '/home/u/projects/x', undefined, '/home/u', '~/projects/x'],
    ['the home folder alone', 'in /home/u.', undefined, '/home/u', 'in /home/u.'],
    ['home before a parenthesis', '(/home/u)', undefined, '/home/u', '(~)'],
    ['a path with backslashes is not shortened', 'C:\\Users\\u\\x', undefined, 'C:\\Users\\u', 'C:\\Users\\u\\x'],
    ['an Android root in its other spelling', '/data/data/com.x/files/a', '/data/user/0/com.x/files', undefined, 'a'],
    ['a root of "/" changes nothing', '/etc/hosts', '/', undefined, '/etc/hosts'],
    ['regular-expression characters in the root', 'ls /tmp/a+b(1)/c', '/tmp/a+b(1)', undefined, 'ls c'],
  ])('%s', (_name, text, r, home, expected) => {
    expect(shortenPaths(text, r, home)).toBe(expected);
  });
});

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

describe('opener and clipboard helpers', () => {
  it('send the plugin commands with their argument keys', async () => {
    const { bridge } = installBridge();
    await openUrl('https://vorel.dev');
    await revealInFolder('/home/u/app');
    await revealInFolder(['/a', '/b']);
    await copyText('hello', { label: 'url' });
    expect(bridge.invoke.mock.calls).toEqual([
      ['plugin:opener|open_url', { url: 'https://vorel.dev', with: undefined }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/home/u/app'] }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/a', '/b'] }],
      ['plugin:clipboard-manager|write_text', { label: 'url', text: 'hello' }],
    ]);
  });
});
