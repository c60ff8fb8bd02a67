import { describe, expect, it } from 'vitest';

import type { FileEntry } from '../models/files';
import type { GitStatusMap } from '../models/git';
import { parseListing } from './fileCommands';
import { chooseFileIcon } from './fileIcons';
import { checkNewFileName, sortEntries, treeIndent } from './FileTree';
import { makeGitStatusLookups, rollUp } from './gitStatus';
import { fileEntryRegistry } from './openedFiles';

const ID = /^[A-Za-z0-9_-]{21}$/;

describe('parseListing', () => {
  it('puts folders first in answer order, gives fresh ids and registers every entry', () => {
    const text = JSON.stringify([
      { name: 'b.ts', kind: 'file', path: '/r/b.ts' },
      { name: 'src', kind: 'directory', path: '/r/src' },
      { name: 'a.ts', kind: 'file', path: '/r/a.ts' },
      { name: '.git', kind: 'directory', path: '/r/.git' },
    ]);
    const entries = parseListing(text);
    expect(entries.map((e) => e.name)).toEqual(['src', '.git', 'b.ts', 'a.ts']);
    for (const e of entries) {
      expect(e.id).toMatch(ID);
      expect(fileEntryRegistry.get(e.id)).toBe(e);
    }
    const again = parseListing(text);
    expect(again[0].id).not.toBe(entries[0].id);
  });

  it('turns Windows separators into "/"', () => {
    const text = JSON.stringify([{ name: 'a.rs', kind: 'file', path: 'C:\\r\\src\\\\a.rs' }]);
    expect(parseListing(text)[0].path).toBe('C:/r/src/a.rs');
  });

  it('keeps a name with a quote', () => {
    const text = JSON.stringify([{ name: 'say "hi".txt', kind: 'file', path: '/r/say "hi".txt' }]);
    expect(parseListing(text)[0].path).toBe('/r/say "hi".txt');
  });

  it.each([['[]'], [''], [null]])('%j gives no entries', (text) => {
    expect(parseListing(text)).toEqual([]);
  });
});

const e = (name: string, kind = 'file'): FileEntry => ({ id: name, kind, name, path: `/r/${name}` });

describe('tree order', () => {
  it('folders first, then names without regard to case, digits as characters', () => {
    const files = [e('b.txt'), e('file2'), e('Zed', 'directory'), e('A.txt'), e('file10'), e('lib', 'directory')];
    expect(sortEntries(files).map((f) => f.name)).toEqual(['lib', 'Zed', 'A.txt', 'b.txt', 'file10', 'file2']);
  });

  it.each([
    [0, 8],
    [1, 20],
    [3, 44],
  ])('depth %i is indented %i pixels', (depth, px) => {
    expect(treeIndent(depth)).toBe(px);
  });
});

describe('new file names', () => {
  const siblings = [{ name: 'readme.md' }, { name: 'src' }];
  it.each<[string, ReturnType<typeof checkNewFileName>]>([
    ['   ', null],
    ['', null],
    ['a/b', { error: "A name can't contain a slash." }],
    ['a\\b', { error: "A name can't contain a slash." }],
    ['README.md', { error: '"README.md" already exists in this folder.' }],
    [' SRC ', { error: '"SRC" already exists in this folder.' }],
    ['  main.rs ', { name: 'main.rs' }],
  ])('%j', (typed, result) => {
    expect(checkNewFileName(typed, siblings)).toEqual(result);
  });
});

describe('file icons', () => {
  it.each([
    ['Dockerfile.dev', { glyph: 'settings' }],
    ['Dockerfile', { icon: 'docker' }],
    ['Gemfile', { icon: 'gemfile' }],
    ['Gemfile.lock', { icon: 'lock' }],
    ['photo.PNG', { icon: 'image' }],
    ['logo.svg', { icon: 'svg' }],
    ['App.tsx', { icon: 'react_ts' }],
    ['build.mjs', { icon: 'javascript' }],
    ['README', { icon: 'readme' }],
    ['.env', { glyph: 'settings' }],
    ['.gitignore', { icon: 'git' }],
    ['yarn.lock', { icon: 'lock' }],
    ['app.ico', { icon: 'image' }],
    ['setup.ini', { glyph: 'settings' }],
    ['notes.txt', { glyph: 'file' }],
    ['Makefile', { glyph: 'file' }],
  ])('%s', (name, choice) => {
    expect(chooseFileIcon(name)).toEqual(choice);
  });
});

describe('git status lookups', () => {
  const root = '/home/u/app/';
  const map: GitStatusMap = {
    'src/a': 'conflicted',
    'src/b': 'untracked',
    'lib/gone.rs': 'deleted',
    'lib/x/y.rs': 'modified',
    'lib/new.rs': 'added',
    node_modules: 'ignored',
    'README.md': 'modified',
  };
  const { fileStatus, folderStatus, relativePath } = makeGitStatusLookups(root, map);

  it.each<[string, 'file' | 'folder', string | undefined]>([
    ['/home/u/app/src', 'folder', 'conflicted'],
    ['/home/u/app/lib', 'folder', 'deleted'],
    ['/home/u/app/lib/x', 'folder', 'modified'],
    ['/home/u/app/src/b', 'file', 'untracked'],
    ['/home/u/app/README.md', 'file', 'modified'],
    ['/home/u/app/node_modules', 'folder', 'ignored'],
    ['/home/u/app/node_modules/react/index.js', 'file', 'ignored'],
    ['/home/u/app/node_modules/react', 'folder', 'ignored'],
    ['/home/u/app/docs/a.md', 'file', undefined],
    ['/home/u/app/docs', 'folder', undefined],
    ['/home/u/other/src', 'folder', undefined],
    ['C:\\home\\u\\app\\src\\a', 'file', undefined],
  ])('%s (%s) -> %s', (path, kind, status) => {
    expect(kind === 'file' ? fileStatus(path) : folderStatus(path)).toBe(status);
  });

  it('paths relative to the root, or the normalised path outside it', () => {
    expect(relativePath('/home/u/app/src/a')).toBe('src/a');
    expect(relativePath('/elsewhere/x/')).toBe('/elsewhere/x');
  });

  it('ignored entries never roll up', () => {
    expect(rollUp({ 'a/b': 'ignored', 'a/c': 'untracked' }).get('a')).toBe('untracked');
    expect(rollUp({ 'a/b': 'ignored' }).has('a')).toBe(false);
  });
});
