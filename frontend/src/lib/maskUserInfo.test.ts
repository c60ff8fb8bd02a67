import { expect, it } from 'vitest';

import { maskUserInfo } from './maskUserInfo';

it('masks the user-info of every address in a text, whole', () => {
  const cases: [string, string][] = [
    ["fatal: unable to access 'https://ann:s3cret@host/x.git/': 403", "fatal: unable to access 'https://***@host/x.git/': 403"],
    ['https://ghp_token@host/x', 'https://***@host/x'],
    ['http://a:b@h and ssh://c:d@e:22/p', 'http://***@h and ssh://***@e:22/p'],
    ['https://bob:s3cret@host', 'https://***@host'],
    ['https://me@corp.example:pa@ss@host/r?x=1#f', 'https://***@host/r?x=1#f'],
    ['https://bob:pw@host?q=a@b', 'https://***@host?q=a@b'],
    ['Clone of "https://u:p@h/x" failed', 'Clone of "https://***@h/x" failed'],
    ['no address here', 'no address here'],
    ['https://host:8443/x@y', 'https://host:8443/x@y'],
    ['git@example.com:me/app.git', 'git@example.com:me/app.git'],
    ['', ''],
  ];
  for (const [text, masked] of cases) expect(maskUserInfo(text)).toBe(masked);
});

it('masks a long text in one pass', () => {
  const many = 'https://u:secret@h/ '.repeat(20000);
  const masked = maskUserInfo(many);
  expect(masked.includes('secret')).toBe(false);
  expect(masked).toBe('https://***@h/ '.repeat(20000));
});
