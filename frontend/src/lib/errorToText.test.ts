import { describe, expect, it } from 'vitest';

import { asJson, errorToText, failureText } from './errorToText';

describe('errorToText', () => {
  it.each<[string, unknown, string]>([
    ['a known text', 'UnsupportedFileType', 'Binary or unreadable file.'],
    ['NoProfile', 'NoProfile', "The workspace isn't ready yet. Try again in a moment."],
    ['a unit variant by its name', 'InvalidRunner', 'InvalidRunner'],
    ['another unit variant', 'FailedToGetAppDataDir', 'FailedToGetAppDataDir'],
    ['a plain text', 'Command me not found', 'Command me not found'],
    ['a text that names an Object method', 'toString', 'toString'],
    ['RepoMissing with its path', { RepoMissing: 'C:/src/app' }, 'C:/src/app is missing from disk.'],
    ['OutsideWorkspace whatever the path', { OutsideWorkspace: '/etc/passwd' }, 'That is outside the open repository.'],
    ['OutsideWorkspace without a text', { OutsideWorkspace: null }, 'That is outside the open repository.'],
    ['GitError by its message', { GitError: 'Nothing to commit.' }, 'Nothing to commit.'],
    ['SshError by its message', { SshError: 'Failed to write private key: Permission denied' }, 'Failed to write private key: Permission denied'],
    ['a variant whose value is not a text', { Workspace: { detail: 1 } }, 'Workspace'],
    ['RepoMissing whose value is not a text', { RepoMissing: 3 }, 'RepoMissing'],
    ['a script error', new Error('No workspace'), 'Error: No workspace'],
    ['a script error with fields of its own', Object.assign(new TypeError('bad'), { name: 'TypeError', code: 7 }), 'TypeError: bad'],
    ['an empty object', {}, '[object Object]'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['a number', 42, '42'],
    ['a boolean', false, 'false'],
  ])('%s', (_name, value, text) => {
    expect(errorToText(value)).toBe(text);
  });

  it('never throws, even for values without a text form', () => {
    const bare = Object.create(null);
    expect(errorToText(bare)).toBe('Unknown error');
    const hostile = new Proxy(
      {},
      {
        ownKeys() {
          throw new Error('nope');
        },
      },
    );
    expect(() => errorToText(hostile)).not.toThrow();
  });
});

describe('failureText and asJson', () => {
  it.each<[unknown, string]>([
    [{ error_code: 401, message: 'Session expired' }, 'Session expired'],
    [{ GitError: 'x' }, 'x'],
    ['Command me not found', 'Command me not found'],
  ])('failureText(%j)', (value, text) => expect(failureText(value)).toBe(text));

  it.each<[unknown, string]>([
    [{ SshError: 'boom' }, '{"SshError":"boom"}'],
    ['FailedToGetAppDataDir', '"FailedToGetAppDataDir"'],
    [new Error('x'), '"Error: x"'],
    [undefined, 'undefined'],
  ])('asJson(%s)', (value, text) => expect(asJson(value)).toBe(text));
});
