import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import type { RepoOpenInfo } from '../models/workspace';
import { WorkspaceContext, useWorkspace } from '../workspace/WorkspaceProvider';
import { FilesPanel } from './FilesPanel';
import { fileEntryRegistry } from './openedFiles';
import { OpenedFilesProvider, useOpenedFiles, type OpenedFilesValue } from './OpenedFilesProvider';

const current: RepoOpenInfo = {
  entry: { repo: { id: 'r', name: 'app', location: { kind: 'linked', path: '/w/app' } }, path: '/w/app', missing: false },
  runner: 255,
  is_brelmont_project: false,
};

let tabs: OpenedFilesValue;
function Grab() {
  tabs = useOpenedFiles();
  return null;
}

function Host() {
  const base = useWorkspace();
  return (
    <WorkspaceContext.Provider value={{ ...base, current }}>
      <OpenedFilesProvider>
        <Grab />
        <FilesPanel />
      </OpenedFilesProvider>
    </WorkspaceContext.Provider>
  );
}

const listing: Record<string, { name: string; kind: string; path: string }[]> = {
  '/w/app/': [
    { name: 'README.md', kind: 'file', path: '/w/app/README.md' },
    { name: 'src', kind: 'directory', path: '/w/app/src' },
    { name: '.gitignore', kind: 'file', path: '/w/app/.gitignore' },
  ],
  '/w/app/src/': [
    { name: 'main.rs', kind: 'file', path: '/w/app/src/main.rs' },
    { name: 'lib', kind: 'directory', path: '/w/app/src/lib' },
  ],
  '/w/app/src/lib/': [{ name: 'mod.rs', kind: 'file', path: '/w/app/src/lib/mod.rs' }],
};

let calls: [string, Record<string, unknown>][];
let status: unknown;
let view: Awaited<ReturnType<typeof render>>;

// happy-dom lays nothing out: the tree draws only the rows that fit its
// scroll area, so give every element a viewport's height.
const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight')!;

beforeEach(async () => {
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
  calls = [];
  status = Promise.reject({ GitError: 'not available' });
  (status as Promise<unknown>).catch(() => {});
  installBridge((cmd, args) => {
    const a = (args ?? {}) as Record<string, unknown>;
    calls.push([cmd, a]);
    if (cmd === 'open_folder') return JSON.stringify(listing[a.folderPath as string] ?? []);
    if (cmd === 'git_status') return status;
    if (cmd === 'write_file') return 'OK';
    return null;
  });
  view = await render(<Host />);
  await flush();
});

afterEach(async () => {
  await view.unmount();
  removeBridge();
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight);
});

const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const click = (selector: string) => act(async () => q(selector)!.click());

describe('FilesPanel', () => {
  it('lists the root with folders first and opens a clicked file as a tab', async () => {
    const rows = [...document.querySelectorAll('[data-testid^="file-"], [data-testid^="folder-"]')].map(
      (el) => (el as HTMLElement).dataset.testid,
    );
    expect(rows).toEqual(['folder-src', 'file-.gitignore', 'file-README.md']);
    expect(calls.find(([cmd]) => cmd === 'open_folder')![1]).toEqual({ folderPath: '/w/app/' });
    expect(calls.find(([cmd]) => cmd === 'git_status')![1]).toEqual({ path: '/w/app' });

    await click('[data-testid="folder-src"]');
    await flush();
    expect(q('[data-testid="file-src/main.rs"]')).not.toBeNull();
    await click('[data-testid="file-src/main.rs"]');
    expect(fileEntryRegistry.get(tabs.selected)?.path).toBe('/w/app/src/main.rs');
  });

  it('closing a folder closes the folders inside it, which list anew when opened again', async () => {
    await click('[data-testid="folder-src"]');
    await flush();
    await click('[data-testid="folder-src/lib"]');
    await flush();
    expect(q('[data-testid="file-src/lib/mod.rs"]')).not.toBeNull();
    await click('[data-testid="folder-src"]');
    await flush();
    expect(q('[data-testid="folder-src/lib"]')).toBeNull();
    await click('[data-testid="folder-src"]');
    await flush();
    expect(q('[data-testid="folder-src/lib"]')!.getAttribute('aria-expanded')).toBe('false');
    await click('[data-testid="folder-src/lib"]');
    await flush();
    expect(q('[data-testid="file-src/lib/mod.rs"]')).not.toBeNull();
    const listed = calls.filter(([cmd, a]) => cmd === 'open_folder' && a.folderPath === '/w/app/src/lib/');
    expect(listed).toHaveLength(2);
  });

  it('a failing git status logs once and leaves the tree uncoloured', async () => {
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event('focus'));
    });
    await flush();
    const statusCalls = calls.filter(([cmd]) => cmd === 'git_status');
    const logs = calls.filter(([cmd, a]) => cmd === 'plugin:log|log' && String(a.message).startsWith('git_status failed'));
    expect(statusCalls.length).toBe(3);
    expect(logs).toHaveLength(1);
    expect(logs[0][1].level).toBe(2);
    expect(q('[data-testid="file-README.md"]')!.title).toBe('');
  });

  it('shows a failing git status above the tree until a status succeeds', async () => {
    expect(q('[data-testid="git-status-failure"]')!.textContent).toBe("Couldn't read the Git statusnot available");
    status = {};
    await act(async () => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(q('[data-testid="git-status-failure"]')).toBeNull();
    status = Promise.reject({ GitError: "unsupported mandatory extension: 'sdir'" });
    (status as Promise<unknown>).catch(() => {});
    await act(async () => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(q('[data-testid="git-status-failure"]')!.textContent).toContain("unsupported mandatory extension: 'sdir'");
  });

  it('colours files and folders by their status', async () => {
    status = { 'src/main.rs': 'modified', 'README.md': 'untracked' };
    await act(async () => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(q('[data-testid="file-README.md"]')!.title).toBe('Untracked');
    expect(q('[data-testid="folder-src"]')!.title).toBe('Contains modified files');
  });

  it('creates a new file first in its folder, refusing duplicates and slashes', async () => {
    await click('[data-testid="new-file-src"]');
    await flush();
    const field = q('[data-testid="new-file-name"]') as HTMLInputElement;
    const typeAndEnter = async (value: string) => {
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(field, value);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await act(async () => {
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      });
      await flush();
    };
    await typeAndEnter('a/b');
    expect(q('[role="alert"]')!.textContent).toBe("A name can't contain a slash.");
    await typeAndEnter('MAIN.rs');
    expect(q('[role="alert"]')!.textContent).toBe('"MAIN.rs" already exists in this folder.');
    await typeAndEnter(' lib.rs ');
    expect(calls.find(([cmd]) => cmd === 'write_file')![1]).toEqual({ filePath: '/w/app/src/lib.rs', content: '' });
    const inFolder = [...document.querySelectorAll('[data-testid^="file-src/"]')].map((el) => (el as HTMLElement).dataset.testid);
    expect(inFolder).toEqual(['file-src/lib.rs', 'file-src/main.rs']);
    expect(fileEntryRegistry.get(tabs.selected)?.name).toBe('lib.rs');
  });
});
