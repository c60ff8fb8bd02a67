import { describe, expect, it } from 'vitest';

// Which folder of the front end may import which, from the bottom up:
//   models/  the types of what native commands take and answer, nothing else
//   lib/     plain helpers with no native call; lib/ipc.ts is the native bridge
//   api/     one module per area holding its command names, argument keys and
//            answer types; the only importer of lib/ipc.ts
//   ui/      shared controls, icons and hooks (useAsyncAction for forms)
//   account/ changes/ chat/ files/ workspace/   one folder per screen
//   app/     the frame: layout, rail, title bar, splash; imported only by main.tsx
// So the native bridge is reached only through api/, and no folder is both
// top and bottom.

// Tests and their helpers (lib/test*) stand outside: they stand in for the bridge.
const sources = import.meta.glob<string>(
  ['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx', '!./lib/test*'],
  { query: '?raw', import: 'default', eager: true },
);

const SCREENS = ['account', 'changes', 'chat', 'files', 'workspace'];

/** The folders (first path segment below src/) each folder may import from; its own is always allowed. */
const ALLOWED: Record<string, string[]> = {
  models: [],
  lib: ['models'],
  api: ['lib', 'models'],
  ui: ['api', 'lib', 'models', 'assets'],
  ...Object.fromEntries(SCREENS.map((screen) => [screen, ['api', 'lib', 'models', 'ui', 'assets', ...SCREENS]])),
  app: ['api', 'lib', 'models', 'ui', 'assets', ...SCREENS],
  '.': ['app', 'style'],
};

/** The one module of lib/ that only api/ may import. */
const BRIDGE = 'lib/ipc.ts';

/** The relative import specifiers of a source text, static and dynamic. */
export function importsOf(text: string): string[] {
  const specifiers: string[] = [];
  const pattern = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)['"](\.{1,2}\/[^'"]*)['"]/gm;
  for (const match of text.matchAll(pattern)) specifiers.push(match[1]);
  return specifiers;
}

/** "a/b.ts" importing "../c/d" gives "c/d". */
function resolve(from: string, specifier: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const segment of specifier.split('/')) {
    if (segment === '..') parts.pop();
    else if (segment !== '.') parts.push(segment);
  }
  return parts.join('/');
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '.');

function violations(): string[] {
  const found: string[] = [];
  for (const [key, text] of Object.entries(sources)) {
    const file = key.replace(/^\.\//, '');
    const folder = folderOf(file);
    const allowed = ALLOWED[folder];
    if (!allowed) {
      found.push(`${file}: the folder ${folder}/ has no place in the layering`);
      continue;
    }
    for (const specifier of importsOf(text)) {
      const target = resolve(file, specifier);
      const targetFolder = folderOf(target);
      if (target === BRIDGE.replace(/\.ts$/, '') && folder !== 'api') {
        found.push(`${file} imports ${specifier}: only api/ reaches the native bridge`);
      } else if (targetFolder !== folder && !allowed.includes(targetFolder)) {
        found.push(`${file} imports ${specifier}: ${folder}/ may not import from ${targetFolder}/`);
      }
    }
  }
  return found.sort();
}

describe('front-end layering', () => {
  it('finds imports of every form', () => {
    const text = [
      "import { a } from '../lib/ipc';",
      "import type { B } from './b';",
      "export { c } from '../c';",
      "import './style/app.css';",
      "const d = await import('../d/e');",
      "import { x } from 'react';",
    ].join('\n');
    expect(importsOf(text)).toEqual(['../lib/ipc', './b', '../c', './style/app.css', '../d/e']);
  });

  it('holds for every source file', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    expect(violations()).toEqual([]);
  });
});
