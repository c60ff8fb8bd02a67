import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import type { WorkspaceEntryView } from '../models/workspace';
import { AppReadyContext } from '../ui/appReady';
import { useWorkspace, WorkspaceProvider, type WorkspaceValue } from './WorkspaceProvider';

const account = vi.hoisted(() => ({
  value: { loggedIn: false, user: undefined as undefined | { id: number; email: string }, accessToken: undefined as undefined | string },
}));
vi.mock('../account/AccountProvider', () => ({ useAccount: () => account.value }));

const entry = (id: string, missing = false): WorkspaceEntryView => ({
  repo: { id, name: `repo-${id}`, location: { kind: 'managed', slug: id }, remote: null },
  path: `/w/${id}`,
  missing,
});
const openInfo = (e: WorkspaceEntryView) => ({ entry: e, runner: 0, is_brelmont_project: false });

let latest: WorkspaceValue;
function Probe() {
  latest = useWorkspace();
  return null;
}

let calls: [string, Record<string, unknown>][];
let lists: Record<string, WorkspaceEntryView[]>;
let profile: string;
let answer: (cmd: string, args: Record<string, unknown>) => unknown;
const markReady = vi.fn();

function tree() {
  return (
    <AppReadyContext.Provider value={markReady}>
      <WorkspaceProvider>
        <Probe />
      </WorkspaceProvider>
    </AppReadyContext.Provider>
  );
}

beforeEach(() => {
  account.value = { loggedIn: false, user: undefined, accessToken: undefined };
  calls = [];
  profile = '';
  markReady.mockClear();
  lists = { local: [entry('a', true), entry('b'), entry('c')] };
  answer = (cmd, args) => {
    switch (cmd) {
      case 'workspace_set_profile':
        profile = args.key as string;
        return null;
      case 'workspace_list':
        return lists[profile] ?? [];
      case 'workspace_open':
        return openInfo((lists[profile] ?? []).find((e) => e.repo.id === args.id)!);
      default:
        return null;
    }
  };
  installBridge((cmd, args) => {
    calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
    return answer(cmd, (args ?? {}) as Record<string, unknown>);
  });
});

afterEach(() => removeBridge());

describe('WorkspaceProvider', () => {
  it('sets the profile, lists, opens the first entry that is not missing, lists again, then is ready', async () => {
    const view = await render(tree());
    await flush();
    expect(calls.map(([cmd, args]) => [cmd, args])).toEqual([
      ['workspace_set_profile', { key: 'local' }],
      ['workspace_list', {}],
      ['workspace_open', { id: 'b' }],
      ['workspace_list', {}],
    ]);
    expect(latest.ready).toBe(true);
    expect(latest.current?.entry.repo.id).toBe('b');
    expect(latest.repository).toEqual({ is_brelmont_project: false, short_name: 'repo-b', name: 'repo-b', path: '/w/b', runner: 0 });
    expect(markReady).toHaveBeenCalled();
    await view.unmount();
  });

  it('a profile whose entries are all missing ends ready with nothing open', async () => {
    lists.local = [entry('a', true)];
    const view = await render(tree());
    await flush();
    expect(calls.map(([cmd]) => cmd)).not.toContain('workspace_open');
    expect(latest.ready).toBe(true);
    expect(latest.current).toBeNull();
    expect(latest.entries).toHaveLength(1);
    await view.unmount();
  });

  it('a failing start sequence still ends ready', async () => {
    answer = (cmd) => {
      if (cmd === 'workspace_set_profile') throw 'NoProfile';
      return null;
    };
    const view = await render(tree());
    await flush();
    expect(latest.ready).toBe(true);
    expect(calls.some(([cmd, args]) => cmd === 'plugin:log|log' && String(args.message).startsWith("Couldn't open the workspace local: "))).toBe(true);
    await view.unmount();
  });

  it("changing the profile while the old list loads never shows the old profile's entries", async () => {
    let releaseOld: (value: WorkspaceEntryView[]) => void = () => {};
    lists['production-42'] = [entry('p')];
    const base = answer;
    answer = (cmd, args) => {
      if (cmd === 'workspace_list' && profile === 'local') return new Promise((resolve) => (releaseOld = resolve));
      return base(cmd, args);
    };
    const view = await render(tree());
    account.value = { loggedIn: true, user: { id: 42, email: 'u@x' }, accessToken: 't' };
    await act(async () => view.root.render(tree()));
    await flush();
    expect(latest.profileKey).toBe('production-42');
    expect(latest.current?.entry.repo.id).toBe('p');
    await act(async () => releaseOld([entry('old')]));
    await flush();
    expect(latest.entries.map((e) => e.repo.id)).toEqual(['p']);
    expect(latest.current?.entry.repo.id).toBe('p');
    await view.unmount();
  });

  it('rename changes the open name at once; remove of the open entry leaves nothing open', async () => {
    const view = await render(tree());
    await flush();
    let releaseList: (v: WorkspaceEntryView[]) => void = () => {};
    const base = answer;
    answer = (cmd, args) => (cmd === 'workspace_list' ? new Promise((resolve) => (releaseList = resolve)) : base(cmd, args));
    let renamed: Promise<void>;
    await act(async () => {
      renamed = latest.rename('b', '  New name ');
    });
    expect(calls.at(-2)).toEqual(['workspace_rename', { id: 'b', name: '  New name ' }]);
    expect(latest.current?.entry.repo.name).toBe('  New name ');
    await act(async () => releaseList(lists.local));
    await act(async () => renamed);

    answer = base;
    await act(async () => latest.remove('b', false));
    expect(calls.some(([cmd, args]) => cmd === 'workspace_remove' && args.id === 'b' && args.deleteFiles === false)).toBe(true);
    expect(latest.current).toBeNull();
    await view.unmount();
  });

  it('a refresh on focus closes an open repository that went missing', async () => {
    const view = await render(tree());
    await flush();
    lists.local = [entry('b', true), entry('c')];
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
    });
    await flush();
    expect(latest.current).toBeNull();
    expect(latest.entries[0].missing).toBe(true);
    await view.unmount();
  });

  it('linkFolder opens the linked entry; a cancelled picker changes nothing', async () => {
    const view = await render(tree());
    await flush();
    const base = answer;
    answer = (cmd, args) => (cmd === 'workspace_link_folder' ? null : base(cmd, args));
    let result: unknown = 'unset';
    await act(async () => {
      result = await latest.linkFolder();
    });
    expect(result).toBeUndefined();
    expect(latest.current?.entry.repo.id).toBe('b');

    answer = (cmd, args) => (cmd === 'workspace_link_folder' ? entry('c') : base(cmd, args));
    await act(async () => {
      result = await latest.linkFolder();
    });
    expect((result as WorkspaceEntryView).repo.id).toBe('c');
    expect(latest.current?.entry.repo.id).toBe('c');
    await view.unmount();
  });

  it('outside a provider the operations fail with "No workspace"', async () => {
    const view = await render(<Probe />);
    expect(latest.profileKey).toBe('local');
    expect(latest.ready).toBe(false);
    await expect(latest.open('x')).rejects.toThrow('No workspace');
    await expect(latest.remove('x', true)).rejects.toThrow('No workspace');
    await expect(latest.refresh()).resolves.toBeUndefined();
    await view.unmount();
  });
});
