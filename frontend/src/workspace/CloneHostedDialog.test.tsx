import { Dialog, Theme } from '@radix-ui/themes';
import { act, useState } from 'react';
import { afterEach, expect, it, vi } from 'vitest';

import { AccountContext, type AccountValue } from '../account/AccountProvider';
import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import type { HostedRepository } from '../models/hosted';
import type { WorkspaceEntryView } from '../models/workspace';
import { CloneHostedDialog, localEntryOf, matchingRepos } from './CloneHostedDialog';
import { WorkspaceContext, useWorkspace, type WorkspaceValue } from './WorkspaceProvider';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
});

const hosted = (id: number, name: string, extra: Partial<HostedRepository> = {}): HostedRepository => ({
  id, name, full_name: `kim/${name}`, description: null, default_branch: 'main', kind: null, is_private: false,
  stars_count: 0, initialized: true, updated_at: '2026-01-01T00:00:00Z', web_url: '', clone_url: '', ...extra,
});
const entry = (id: string, fullName?: string): WorkspaceEntryView => ({
  repo: { id, name: id, location: { kind: 'managed', slug: id }, remote: fullName ? { host: 'h', full_name: fullName, web_url: '' } : null },
  path: `/w/${id}`,
  missing: false,
});
const account = (token?: string): AccountValue => ({
  loggedIn: !!token, accessToken: token, signInCount: 0, onLoggedIn: () => {}, onLoggedOut: () => {}, logout: async () => {},
});

let closed = 0;
let setToken: (t: string | undefined) => void = () => {};
function Host(props: { entries: WorkspaceEntryView[]; open: WorkspaceValue['open']; cloneVorel: WorkspaceValue['cloneVorel'] }) {
  const base = useWorkspace();
  const [token, set] = useState<string | undefined>('t1');
  setToken = set;
  return (
    <Theme>
      <AccountContext.Provider value={account(token)}>
        <WorkspaceContext.Provider value={{ ...base, ...props }}>
          <Dialog.Root open>
            <Dialog.Content aria-describedby={undefined}>
              <CloneHostedDialog onClose={() => closed++} onCloneUrl={() => {}} />
            </Dialog.Content>
          </Dialog.Root>
        </WorkspaceContext.Provider>
      </AccountContext.Provider>
    </Theme>
  );
}
const rows = () => [...document.querySelectorAll<HTMLButtonElement>('[data-testid^="clone-repo-"]')];
function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

it('filters by full name and finds the last local entry of a repository', () => {
  const repos = [hosted(1, 'Alpha'), hosted(2, 'beta'), hosted(3, 'gamma', { full_name: 'ann/alp' })];
  expect(matchingRepos(repos, '  ALP ').map((r) => r.id)).toEqual([1, 3]);
  expect(matchingRepos(repos, ' ').length).toBe(3);
  expect(localEntryOf([entry('a', 'kim/beta'), entry('b'), entry('c', 'kim/beta')], 'kim/beta')?.repo.id).toBe('c');
  expect(localEntryOf([entry('a', 'kim/beta')], 'kim/Beta')).toBeUndefined();
});

it('lists, drops stale answers, opens a repository already here and clones the others', async () => {
  const answers: { token: string; resolve(v: unknown): void }[] = [];
  installBridge((cmd, args) => {
    if (cmd === 'list_repos') return new Promise((resolve) => answers.push({ token: (args as { accessToken: string }).accessToken, resolve }));
    return null;
  });
  const open = vi.fn(async () => ({ entry: entry('here'), runner: null, is_brelmont_project: false }));
  let rejectClone!: (e: unknown) => void;
  const cloneVorel = vi.fn(() => new Promise<WorkspaceEntryView>((_, reject) => (rejectClone = reject)));
  view = await render(<Host entries={[entry('here', 'kim/beta')]} open={open} cloneVorel={cloneVorel} />);
  expect(document.querySelector('[data-testid="hosted-repos"] [role="status"]')).not.toBeNull();

  // The token changes before the first answer comes: that answer is dropped.
  await act(async () => setToken('t2'));
  expect(answers.map((a) => a.token)).toEqual(['t1', 't2']);
  await act(async () => answers[0].resolve([hosted(9, 'stale')]));
  await flush();
  expect(rows()).toEqual([]);
  await act(async () => answers[1].resolve([hosted(1, 'alpha', { is_private: true, description: 'First' }), hosted(2, 'beta')]));
  await flush();
  expect(rows().map((r) => r.textContent)).toEqual(['alphaFirst', 'betakim/betaOn this device']);

  const search = document.querySelector<HTMLInputElement>('input[placeholder="Search"]')!;
  await act(async () => type(search, 'zzz'));
  expect(document.body.textContent).toContain('Nothing matches');
  await act(async () => type(search, ''));

  await act(async () => rows()[1].click());
  await flush();
  expect(open).toHaveBeenCalledWith('here');
  expect(cloneVorel).not.toHaveBeenCalled();
  expect(closed).toBe(1);

  await act(async () => rows()[0].click());
  expect(cloneVorel).toHaveBeenCalledWith('kim/alpha', true);
  expect(rows()[0].textContent).toContain('Cloning…');
  expect(rows().every((r) => r.disabled)).toBe(true);
  await act(async () => rejectClone({ GitError: 'no space left' }));
  await flush();
  expect(document.querySelector('[data-testid="form-error"]')?.textContent).toBe("Couldn't clone alpha: no space left");
  expect(rows().every((r) => !r.disabled)).toBe(true);
});

it('says when there is nothing, or nothing to load without a sign-in', async () => {
  installBridge((cmd) => (cmd === 'list_repos' ? [] : null));
  view = await render(<Host entries={[]} open={vi.fn()} cloneVorel={vi.fn()} />);
  await flush();
  expect(document.body.textContent).toContain('No repositories on vorel.dev yet');
  await act(async () => setToken(undefined));
  expect(document.body.textContent).toContain('Sign in to see your repositories.');
  expect(rows()).toEqual([]);
});

it('a failed listing shows its notice', async () => {
  installBridge((cmd) => (cmd === 'list_repos' ? Promise.reject({ error_code: 2, message: 'Network error.' }) : null));
  view = await render(<Host entries={[]} open={vi.fn()} cloneVorel={vi.fn()} />);
  await flush();
  expect(document.querySelector('[data-testid="form-error"]')?.textContent).toBe("Couldn't load your repositories from vorel.dev.");
  expect(document.querySelector('[data-testid="hosted-repos"] [role="status"]')).toBeNull();
});
