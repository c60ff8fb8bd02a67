import { describe, expect, it } from 'vitest';

import { isImageFile, relativeToRepo, unsavedCloseMessage } from './EditorArea';
import { languageLabel, resolveLanguage } from './languages';

describe('breadcrumb path', () => {
  it.each<[string, string, string, string[]]>([
    ['a file below the repository', '/home/u/app', '/home/u/app/src/main.rs', ['src', 'main.rs']],
    ['a file at the root with Windows separators', 'C:\\w\\app', 'C:/w/app/main.rs', ['main.rs']],
    ['a trailing slash on the folder', '/home/u/app/', '/home/u/app/a.ts', ['a.ts']],
    ['a file outside keeps its whole path', '/home/u/app', '/tmp/x.ts', ['', 'tmp', 'x.ts']],
  ])('%s', (_name, folder, file, segments) => {
    expect(relativeToRepo(folder, file)).toEqual(segments);
  });
});

describe('tab helpers', () => {
  it.each([
    ['a.PNG', true],
    ['b.webp', true],
    ['c.svg', true],
    ['d.ico', false],
    ['e.ts', false],
  ])('%s is an image: %s', (name, image) => {
    expect(isImageFile(name)).toBe(image);
  });

  it('names the file in the close question, or "this file"', () => {
    expect(unsavedCloseMessage('a.ts')).toBe("a.ts couldn't be saved. Close it and lose the unsaved changes?");
    expect(unsavedCloseMessage(undefined)).toBe("this file couldn't be saved. Close it and lose the unsaved changes?");
  });
});

describe('language modes', () => {
  it.each([
    ['Dockerfile', 'Dockerfile'],
    ['CMakeLists.txt', 'CMake'],
    ['main.rs', 'Rust'],
    ['App.tsx', 'TSX'],
    ['README.MD', 'Plain text'],
    ['Makefile2', 'Plain text'],
    ['notes', 'Plain text'],
  ])('%s reads as %s', (name, label) => {
    expect(languageLabel(name)).toBe(label);
  });

  it('loads a matching mode on demand and answers plain text otherwise', async () => {
    const rust = await resolveLanguage('main.rs');
    expect(rust.label).toBe('Rust');
    expect(rust.support).toBeDefined();
    expect(await resolveLanguage('notes')).toEqual({ label: 'Plain text' });
  });
});
