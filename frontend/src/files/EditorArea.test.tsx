import { Theme } from '@radix-ui/themes';
import { EditorView } from '@codemirror/view';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render, settleUntil } from '../lib/testRender';
import { EditorArea } from './EditorArea';
import { fileEntryRegistry } from './openedFiles';
import { OpenedFilesProvider, useOpenedFiles, type OpenedFilesValue } from './OpenedFilesProvider';

let tabs: OpenedFilesValue;
function Grab() {
  tabs = useOpenedFiles();
  return null;
}

let files: Record<string, string>;
let writes: [string, string][];
let failWrites: boolean;
let view: Awaited<ReturnType<typeof render>>;

beforeEach(async () => {
  files = { '/r/a.ts': 'const a = 1;\n', '/r/b.bin': '' };
  writes = [];
  failWrites = false;
  installBridge((cmd, args) => {
    const a = (args ?? {}) as Record<string, string>;
    if (cmd === 'get_file_content') {
      if (a.filePath.endsWith('.bin') || a.filePath.endsWith('.log')) return Promise.reject('UnsupportedFileType');
      return files[a.filePath];
    }
    if (cmd === 'get_file_size') return { size: a.filePath.endsWith('.log') ? 12_345_678 : 4, limit: 10_485_760 };
    if (cmd === 'write_file') {
      if (failWrites) return Promise.reject({ Workspace: "Couldn't write the file: Permission denied (os error 13)" });
      writes.push([a.filePath, a.content]);
      files[a.filePath] = a.content;
      return 'OK';
    }
    return null;
  });
  fileEntryRegistry.set('ta', { id: 'ta', kind: 'file', name: 'a.ts', path: '/r/a.ts' });
  fileEntryRegistry.set('tb', { id: 'tb', kind: 'file', name: 'b.bin', path: '/r/b.bin' });
  fileEntryRegistry.set('tc', { id: 'tc', kind: 'file', name: 'c.log', path: '/r/c.log' });
  view = await render(
    <Theme>
      <OpenedFilesProvider>
        <Grab />
        <EditorArea />
      </OpenedFilesProvider>
    </Theme>,
  );
});

afterEach(async () => {
  await view.unmount();
  removeBridge();
});

const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const editorView = () => EditorView.findFromDOM(q('[data-testid="editor-view"] .cm-editor')!)!;
const saveState = () => q('[data-testid="save-state"]')?.textContent;
const typeText = async (text: string) => {
  await act(async () => {
    const ev = editorView();
    ev.dispatch({ changes: { from: ev.state.doc.length, insert: text } });
  });
};
/** Waits for the editor: the first file of a language also loads its mode. */
const editorShown = async () => {
  for (let i = 0; i < 100 && !q('[data-testid="editor"]'); i++) await wait(20);
  expect(q('[data-testid="editor"]')).not.toBeNull();
};
const wait = (ms: number) => act(() => new Promise<void>((resolve) => setTimeout(resolve, ms)));

describe('editor tabs', () => {
  it('opens a text file in the editor, autosaves after a pause and shows the states', async () => {
    await act(async () => void tabs.openFile('ta'));
    await editorShown();
    expect(q('[data-testid="editor"]')!.getAttribute('aria-label')).toBe('Edit a.ts');
    expect(saveState()).toBe('Saved');
    expect(q('[data-testid="language-label"]')!.textContent).toBe('TypeScript');
    await typeText('x');
    expect(saveState()).toBe('Unsaved');
    expect(writes).toEqual([]);
    await wait(700);
    expect(writes).toEqual([['/r/a.ts', 'const a = 1;\nx']]);
    expect(saveState()).toBe('Saved');
  });

  it('closing within the autosave delay writes first', async () => {
    await act(async () => void tabs.openFile('ta'));
    await editorShown();
    await typeText('y');
    await act(async () => q('button[aria-label="Close a.ts"]')!.click());
    await flush();
    expect(writes).toEqual([['/r/a.ts', 'const a = 1;\ny']]);
    expect(tabs.opened).toEqual([]);
  });

  it('a failed save asks before closing; "Keep open" keeps the tab, "Close anyway" closes it', async () => {
    await act(async () => void tabs.openFile('ta'));
    await editorShown();
    failWrites = true;
    await typeText('z');
    await act(async () => q('button[aria-label="Close a.ts"]')!.click());
    // The dialog is a chunk of its own, loaded when first asked for.
    await settleUntil(() => q('[data-testid="unsaved-close-dialog"]') !== null);
    expect(q('[data-testid="unsaved-close-dialog"]')!.textContent).toContain(
      "a.ts couldn't be saved. Close it and lose the unsaved changes?",
    );
    expect(saveState()).toBe("Couldn't save");
    await act(async () => q('[data-testid="keep-open"]')!.click());
    await flush();
    expect(tabs.opened).toEqual(['ta']);
    expect(q('[data-testid="editor-tab"]')!.dataset.state).toBe('error');

    await act(async () => q('button[aria-label="Close a.ts"]')!.click());
    await flush();
    await act(async () => q('[data-testid="close-anyway"]')!.click());
    await flush();
    expect(tabs.opened).toEqual([]);
  });

  it('a file that cannot be read shows the reason and gets no save state', async () => {
    await act(async () => void tabs.openFile('tb'));
    await flush();
    expect(q('[data-testid="editor-error"]')!.textContent).toBe("Can't show this fileBinary or unreadable file.");
    expect(q('[data-testid="save-state"]')).toBeNull();
    await act(async () => q('button[aria-label="Close b.bin"]')!.click());
    await flush();
    expect(tabs.opened).toEqual([]);

    // A text file over the bound is refused the same way; the page tells it by its size.
    await act(async () => void tabs.openFile('tc'));
    await flush();
    expect(q('[data-testid="editor-error"]')!.textContent).toBe("Can't show this fileThis file is too large to show (11.8 MB).");
  });
});
