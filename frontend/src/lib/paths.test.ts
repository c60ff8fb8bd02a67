import { describe, expect, it } from 'vitest';

import { normalizePath, shortenPaths } from './paths';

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
