import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { render } from '../lib/testRender';
import type { FileEntry } from '../models/files';
import { closeAllIn, closeTabIn, openDocIn, openFileIn, type TabList } from './openedFiles';
import { fileEntryRegistry } from './openedFiles';
import { OpenedFilesProvider, useOpenedFiles, type OpenedFilesValue } from './OpenedFilesProvider';

const entry = (id: string, path: string): FileEntry => ({ id, kind: 'file', name: path.split('/').pop()!, path });
const registry = new Map<string, FileEntry>(
  [entry('a', '/r/a.ts'), entry('b', '/r/b.ts'), entry('a2', '/r/a.ts'), entry('c', '/r/c.ts')].map((e) => [e.id, e]),
);
const tabs = (opened: string[], selected = ''): TabList => ({ opened, selected });

describe('tab operations', () => {
  it.each<[string, TabList, string, TabList, string]>([
    ['opens a new tab at the end and selects it', tabs(['a']), 'b', tabs(['a', 'b'], 'b'), 'b'],
    ['selects an open tab without adding it again', tabs(['a', 'b'], 'b'), 'a', tabs(['a', 'b'], 'a'), 'a'],
    ['selects the tab already open for the same path', tabs(['a', 'b'], 'b'), 'a2', tabs(['a', 'b'], 'a'), 'a'],
    ['opens an id the registry does not know', tabs([]), 'zz', tabs(['zz'], 'zz'), 'zz'],
    [
      'ignores about documents when matching paths',
      tabs(['about:changelog'], 'about:changelog'),
      'c',
      tabs(['about:changelog', 'c'], 'c'),
      'c',
    ],
  ])('openFile %s', (_name, before, id, after, answer) => {
    expect(openFileIn(before, id, registry)).toEqual({ tabs: after, id: answer });
  });

  it.each<[string, (t: TabList) => TabList, TabList, TabList]>([
    ['openDoc appends and selects', (t) => openDocIn(t, 'about:changelog'), tabs(['a'], 'a'), tabs(['a', 'about:changelog'], 'about:changelog')],
    ['openDoc selects an open document', (t) => openDocIn(t, 'about:changelog'), tabs(['about:changelog', 'a'], 'a'), tabs(['about:changelog', 'a'], 'about:changelog')],
    ['delOpenedFile leaves the selection alone', (t) => closeTabIn(t, 'a'), tabs(['a', 'b'], 'a'), tabs(['b'], 'a')],
    ['closeAll keeps about documents and their selection', closeAllIn, tabs(['a', 'about:changelog', 'b'], 'about:changelog'), tabs(['about:changelog'], 'about:changelog')],
    ['closeAll clears a file selection', closeAllIn, tabs(['a', 'about:open-source'], 'a'), tabs(['about:open-source'], '')],
  ])('%s', (_name, op, before, after) => {
    expect(op(before)).toEqual(after);
  });
});

describe('useOpenedFiles', () => {
  let unmount: (() => Promise<void>) | undefined;
  afterEach(async () => {
    await unmount?.();
    unmount = undefined;
    fileEntryRegistry.clear();
  });

  async function mount() {
    const box: { value?: OpenedFilesValue; renders: number } = { renders: 0 };
    function Probe() {
      box.value = useOpenedFiles();
      box.renders++;
      return null;
    }
    ({ unmount } = await render(
      <OpenedFilesProvider>
        <Probe />
      </OpenedFilesProvider>,
    ));
    return box;
  }

  it('two operations in one event see each other', async () => {
    registry.forEach((e) => fileEntryRegistry.set(e.id, e));
    const box = await mount();
    await act(async () => {
      box.value!.openFile('a');
      box.value!.openFile('b');
      // The twin of "a" finds the tab opened two lines above, before any render.
      expect(box.value!.openFile('a2')).toBe('a');
    });
    expect(box.value!.opened).toEqual(['a', 'b']);
    expect(box.value!.selected).toBe('a');
  });

  it('keeps save states per tab; closing drops them; equal states do not re-render', async () => {
    const box = await mount();
    await act(async () => {
      box.value!.openDoc('about:changelog');
      box.value!.openFile('x');
      box.value!.setFileState('x', 'dirty');
    });
    expect(box.value!.fileState('x')).toBe('dirty');
    const renders = box.renders;
    await act(async () => box.value!.setFileState('x', 'dirty'));
    expect(box.renders).toBe(renders);
    await act(async () => box.value!.closeAll());
    expect(box.value!.opened).toEqual(['about:changelog']);
    expect(box.value!.fileState('x')).toBeUndefined();
    await act(async () => {
      box.value!.openFile('y');
      box.value!.setFileState('y', 'error');
      box.value!.delOpenedFile('y');
    });
    expect(box.value!.opened).toEqual(['about:changelog']);
    expect(box.value!.fileState('y')).toBeUndefined();
    expect(box.value!.selected).toBe('y');
  });
});
