import { act, useState } from 'react';
import { afterEach, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import type { WorkspaceEntryView } from '../models/workspace';
import { RepositoryDialogHost } from './RepositoryDialogHost';
import { WorkspaceContext, useWorkspace, type RepositoryDialog, type WorkspaceValue } from './WorkspaceProvider';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
});

const cloned: WorkspaceEntryView = {
  repo: { id: 'r', name: 'a', location: { kind: 'managed', slug: 'a' } },
  path: '/data/repos/a',
  missing: false,
};

let dialog: RepositoryDialog = null;
function Host({ cloneUrl }: { cloneUrl: WorkspaceValue['cloneUrl'] }) {
  const base = useWorkspace();
  const [open, setOpen] = useState<RepositoryDialog>('clone-url');
  dialog = open;
  return (
    <WorkspaceContext.Provider value={{ ...base, dialog: open, openDialog: setOpen, cloneUrl }}>
      <RepositoryDialogHost />
    </WorkspaceContext.Provider>
  );
}

function type(input: HTMLInputElement, text: string) {
  // React reads typed text through the value setter of the element's prototype.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

const cloneButton = () =>
  [...document.querySelectorAll<HTMLButtonElement>('[data-testid="repository-dialog"] button')].find(
    (b) => b.textContent === 'Clone',
  )!;

it('a failed clone shows its error and lets the user try again; a clone that works closes the dialog', async () => {
  let settle!: { resolve(entry: WorkspaceEntryView): void; reject(error: unknown): void };
  const cloneUrl = vi.fn(
    () =>
      new Promise<WorkspaceEntryView>((resolve, reject) => {
        settle = { resolve, reject };
      }),
  );
  view = await render(<Host cloneUrl={cloneUrl} />);
  const input = document.querySelector<HTMLInputElement>('[data-testid="repository-dialog"] input')!;
  expect(cloneButton().disabled).toBe(true);
  await act(async () => type(input, 'https://example.org/a.git'));

  await act(async () => cloneButton().click());
  expect(cloneUrl).toHaveBeenCalledWith('https://example.org/a.git');
  expect(cloneButton().disabled).toBe(true);
  expect(document.querySelector('[role="status"]')).not.toBeNull();
  await act(async () => cloneButton().click());
  expect(cloneUrl).toHaveBeenCalledTimes(1);

  await act(async () => settle.reject({ Git: 'repository not found' }));
  await flush();
  expect(document.querySelector('[data-testid="form-error"]')?.textContent).toBe("Couldn't clone: repository not found");
  expect(cloneButton().disabled).toBe(false);
  expect(dialog).toBe('clone-url');

  await act(async () => cloneButton().click());
  expect(document.querySelector('[data-testid="form-error"]')).toBeNull();
  await act(async () => settle.resolve(cloned));
  await flush();
  expect(cloneUrl).toHaveBeenCalledTimes(2);
  expect(dialog).toBeNull();
});

it('a failed clone of an address with a password shows and logs no password', async () => {
  const logs: string[] = [];
  installBridge((cmd, args) => {
    if (cmd === 'plugin:log|log') logs.push((args as { message: string }).message);
    return null;
  });
  const cloneUrl = vi.fn(async () => {
    throw { GitError: "GitError: Failed to fetch and checkout: fatal: unable to access 'https://bob:s3cretpw@host/o/r.git/'" };
  });
  view = await render(<Host cloneUrl={cloneUrl} />);
  const input = document.querySelector<HTMLInputElement>('[data-testid="repository-dialog"] input')!;
  await act(async () => type(input, 'https://bob:s3cretpw@host/o/r.git'));
  await act(async () => cloneButton().click());
  await flush();
  expect(cloneUrl).toHaveBeenCalledWith('https://bob:s3cretpw@host/o/r.git');
  const shown = document.querySelector('[data-testid="form-error"]')?.textContent ?? '';
  expect(shown).toBe("Couldn't clone: GitError: Failed to fetch and checkout: fatal: unable to access 'https://***@host/o/r.git/'");
  expect(logs).toHaveLength(1);
  expect(logs[0]).toMatch(/^Clone of https:\/\/\*\*\*@host\/o\/r\.git failed: /);
  expect(logs[0]).not.toContain('s3cretpw');
});
