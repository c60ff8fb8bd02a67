import { describe, expect, it } from 'vitest';

import { publishedAddress, suggestedRepoName } from './publish';

describe('publish rules', () => {
  it.each([
    ['My Repo!', 'my-repo'],
    ['__init__', 'init'],
    ['Ünïcode', 'n-code'],
    ['  Web.App_2  ', 'web.app_2'],
    ['-._a--b._-', 'a-b'],
    ['!!!', ''],
    ['', ''],
  ])('suggests a name for %j', (name, suggested) => {
    expect(suggestedRepoName(name)).toBe(suggested);
  });

  it.each([
    ['https://vorel.dev/kim/app', 'https://vorel.dev/kim/app'],
    ['HTTP://127.0.0.1:3000/kim/app', 'HTTP://127.0.0.1:3000/kim/app'],
    ['vorel.dev/kim/app', 'https://vorel.dev/kim/app'],
    ['ssh://git@vorel.dev/kim/app', 'https://git@vorel.dev/kim/app'],
    ['git+ssh://vorel.dev/kim/app', 'https://vorel.dev/kim/app'],
  ])('opens %j as %j', (answer, address) => {
    expect(publishedAddress(answer)).toBe(address);
  });
});
