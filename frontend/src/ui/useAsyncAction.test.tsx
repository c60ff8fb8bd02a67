import { act } from 'react';
import { afterEach, expect, it } from 'vitest';

import { render } from '../lib/testRender';
import { useAsyncAction, type AsyncAction, type AsyncActionOptions } from './useAsyncAction';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
});

/** Renders a host of the hook; `current()` is the hook's latest answer. */
async function host(action: (n: number) => Promise<unknown>, options?: AsyncActionOptions) {
  let latest: AsyncAction<[number]> | undefined;
  function Host() {
    latest = useAsyncAction(action, options);
    return null;
  }
  view = await render(<Host />);
  return () => latest!;
}

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

it('is busy while the action runs, ignores a second run meanwhile, and clears the error of the last failure', async () => {
  const calls: number[] = [];
  let pending = deferred();
  const current = await host((n) => {
    calls.push(n);
    return pending.promise;
  });

  let first!: Promise<boolean>;
  await act(async () => {
    first = current().run(1);
  });
  expect(current().busy).toBe(true);
  let second!: Promise<boolean>;
  await act(async () => {
    second = current().run(2);
  });
  await expect(second).resolves.toBe(false);
  await act(async () => pending.reject({ Workspace: 'disk full' }));
  await expect(first).resolves.toBe(false);
  expect(calls).toEqual([1]);
  expect(current()).toMatchObject({ busy: false, error: 'disk full' });

  pending = deferred();
  let third!: Promise<boolean>;
  await act(async () => {
    third = current().run(3);
  });
  expect(current()).toMatchObject({ busy: true, error: null });
  await act(async () => pending.resolve());
  await expect(third).resolves.toBe(true);
  expect(current()).toMatchObject({ busy: false, error: null });
  expect(calls).toEqual([1, 3]);
});

it('words a failure with the given text', async () => {
  const pending = deferred();
  const current = await host(() => pending.promise, {
    failureText: (failure) => `Couldn't clone: ${String(failure)}`,
  });
  let run!: Promise<boolean>;
  await act(async () => {
    run = current().run(0);
  });
  await act(async () => pending.reject('no network'));
  await expect(run).resolves.toBe(false);
  expect(current().error).toBe("Couldn't clone: no network");
});
