import { act, useState } from 'react';
import { afterEach, expect, it, vi } from 'vitest';

import { flush, render } from '../lib/testRender';
import type { WorkspaceEntryView } from '../models/workspace';
import { RepositoryDialogHost } from './RepositoryDialogHost';
import { WorkspaceContext, useWorkspace, type RepositoryDialog, type WorkspaceValue } from './WorkspaceProvider';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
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
