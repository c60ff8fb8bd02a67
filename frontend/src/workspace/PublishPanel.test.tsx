import { Theme } from '@radix-ui/themes';
import { act, type ReactNode } from 'react';
import { afterEach, expect, it } from 'vitest';

import { AccountContext, type AccountValue } from '../account/AccountProvider';
import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import { PublishPanel } from './PublishPanel';
import { WorkspaceContext, useWorkspace, type RepositoryDescriptor } from './WorkspaceProvider';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
});

const repo: RepositoryDescriptor = { is_brelmont_project: false, short_name: 'My Repo!', name: 'My Repo!', path: '/w/my', runner: null };
const account = (loggedIn: boolean): AccountValue => ({
  loggedIn,
  accessToken: loggedIn ? 'acc-1' : undefined,
  signInCount: 0,
  onLoggedIn: () => {},
  onLoggedOut: () => {},
  logout: async () => {},
});

function Panel({ repository, loggedIn }: { repository: RepositoryDescriptor | null; loggedIn: boolean }) {
  const base = useWorkspace();
  return (
    <AccountContext.Provider value={account(loggedIn)}>
      <WorkspaceContext.Provider value={{ ...base, repository }}>
        <PublishPanel />
      </WorkspaceContext.Provider>
    </AccountContext.Provider>
  );
}
const themed = (ui: ReactNode) => <Theme>{ui}</Theme>;

const text = () => document.body.textContent ?? '';
const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label);
function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

it('asks for a repository, then for a sign-in', async () => {
  installBridge();
  view = await render(themed(<Panel repository={null} loggedIn />));
  expect(text()).toContain('No repository selected');
  expect(text()).toContain('Open a repository to publish it to vorel.dev.');
  expect(button('Publish to vorel.dev')).toBeUndefined();
  await view.unmount();

  view = await render(themed(<Panel repository={repo} loggedIn={false} />));
  expect(text()).toContain('Sign in to publish to vorel.dev.');
  expect(text()).toContain('Continue with GitHub');
  expect(button('Publish to vorel.dev')).toBeUndefined();
});

it('publishes with the suggested name, shows failures, then the link that opens over https', async () => {
  const calls: [string, unknown][] = [];
  let settle!: { resolve(v: unknown): void; reject(e: unknown): void };
  installBridge((cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'publish_repo') return new Promise((resolve, reject) => (settle = { resolve, reject }));
    return null;
  });
  view = await render(themed(<Panel repository={repo} loggedIn />));
  await act(async () => button('Publish to vorel.dev')!.click());
  const input = document.querySelector<HTMLInputElement>('[data-testid="publish-dialog"] input')!;
  expect(input.value).toBe('my-repo');
  expect(input.placeholder).toBe('my-repo');
  await act(async () => type(input, '   '));
  expect(button('Publish')!.disabled).toBe(true);
  await act(async () => type(input, '  taken '));
  await act(async () => document.querySelector<HTMLButtonElement>('[data-testid="publish-private"]')!.click());
  await act(async () => button('Publish')!.click());
  expect(document.querySelector('[data-testid="publish-dialog"]')).toBeNull();
  expect(text()).toContain('Publishing…');
  expect(button('Publish to vorel.dev')).toBeUndefined();
  expect(calls.find(([c]) => c === 'publish_repo')?.[1]).toEqual({
    env: 'Production', name: 'taken', repoPath: '/w/my', isPrivate: true, accessToken: 'acc-1',
  });

  await act(async () => settle.reject({ GitError: 'A repository named taken already exists on vorel.dev' }));
  await flush();
  expect(document.querySelector('[role="alert"]')?.textContent).toContain("Couldn't publish");
  expect(document.querySelector('[role="alert"]')?.textContent).toContain('A repository named taken already exists on vorel.dev');

  // A second try starts from a fresh suggestion and, once it works, shows only the link.
  await act(async () => button('Publish to vorel.dev')!.click());
  expect(document.querySelector<HTMLInputElement>('[data-testid="publish-dialog"] input')!.value).toBe('my-repo');
  await act(async () => button('Publish')!.click());
  await act(async () => settle.resolve('ssh://vorel.dev/kim/my-repo'));
  await flush();
  expect(document.querySelector('[role="alert"]')).toBeNull();
  await act(async () => document.querySelector<HTMLButtonElement>('[data-testid="publish-link"]')!.click());
  expect(document.querySelector('[data-testid="publish-link"]')?.textContent).toBe('Published — open on vorel.dev');
  expect(calls.find(([c]) => c === 'plugin:opener|open_url')?.[1]).toEqual({ url: 'https://vorel.dev/kim/my-repo' });
});

it('cancelling the dialog changes nothing', async () => {
  const calls: string[] = [];
  installBridge((cmd) => void calls.push(cmd));
  view = await render(themed(<Panel repository={{ ...repo, name: '!!!' }} loggedIn />));
  await act(async () => button('Publish to vorel.dev')!.click());
  expect(button('Publish')!.disabled).toBe(true);
  await act(async () => button('Cancel')!.click());
  await flush();
  expect(document.querySelector('[data-testid="publish-dialog"]')).toBeNull();
  expect(calls).not.toContain('publish_repo');
  expect(button('Publish to vorel.dev')).toBeDefined();
});
