import { act, useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import { AccountProvider, useAccount, type AccountValue } from './AccountProvider';
import { EnvironmentProvider, useEnvironment, type EnvironmentValue } from './EnvironmentProvider';

// The store plugin and the commands the two providers use, as the native side answers them.
function fakeNative(initial: Record<string, Record<string, unknown>>, commands: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const files = new Map(Object.entries(initial).map(([path, data]) => [path, new Map(Object.entries(data))]));
  const rids: string[] = [];
  const logs: string[] = [];
  const calls: [string, Record<string, unknown>][] = [];
  const answer = (cmd: string, raw?: object): unknown => {
    const args = (raw ?? {}) as Record<string, unknown>;
    calls.push([cmd, args]);
    const data = () => files.get(rids[args.rid as number])!;
    switch (cmd) {
      case 'plugin:store|load': {
        const path = args.path as string;
        if (!files.has(path)) files.set(path, new Map());
        if (!rids.includes(path)) rids.push(path);
        return rids.indexOf(path);
      }
      case 'plugin:store|get':
        return [data().get(args.key as string) ?? null, data().has(args.key as string)];
      case 'plugin:store|set':
        data().set(args.key as string, args.value);
        return null;
      case 'plugin:log|log':
        logs.push(`${args.level} ${args.message}`);
        return null;
      default:
        if (commands[cmd]) return commands[cmd](args);
        throw `Command ${cmd} not found`;
    }
  };
  return { files, logs, calls, answer };
}

type Probe = { env?: EnvironmentValue; account?: AccountValue; mounts: number };

async function mountProviders(native: ReturnType<typeof fakeNative>) {
  installBridge(native.answer);
  const probe: Probe = { mounts: 0 };
  function Child() {
    probe.env = useEnvironment();
    probe.account = useAccount();
    return null;
  }
  // Counts fresh mounts of the subtree below the providers.
  function Mounted() {
    useEffect(() => {
      probe.mounts++;
    }, []);
    return <Child />;
  }
  const view = await render(
    <EnvironmentProvider>
      <AccountProvider>
        <Mounted />
      </AccountProvider>
    </EnvironmentProvider>,
  );
  await flush();
  await flush();
  return { probe, view };
}

let cleanup: (() => Promise<void>) | undefined;
beforeEach(() => {
  cleanup = undefined;
});

const signedOut = (a: AccountValue | undefined, signInCount: number) =>
  expect([a?.loggedIn, a?.accessToken, a?.user, a?.signInCount]).toEqual([false, undefined, undefined, signInCount]);
afterEach(async () => {
  await cleanup?.();
  removeBridge();
});

const ME = { id: 42, email: 'jane.doe@example.org', created_at: '', updated_at: '' };

describe('EnvironmentProvider', () => {
  it('first start: Production, the fallback is logged once, nothing written', async () => {
    const native = fakeNative({});
    const { probe, view } = await mountProviders(native);
    cleanup = view.unmount;
    expect(probe.env!.current).toBe('Production');
    expect(native.logs.filter((l) => l.includes('EnvironmentProvider'))).toEqual([
      '5 EnvironmentProvider: Error: Environment not set. Fallback to Production.',
    ]);
    expect(native.calls.some(([cmd]) => cmd === 'plugin:store|set')).toBe(false);
  });

  it('uses the stored value and a change writes it and remounts everything below', async () => {
    const native = fakeNative({ '.setting.dat': { environment: 'Dev' } });
    const { probe, view } = await mountProviders(native);
    cleanup = view.unmount;
    expect(probe.env!.current).toBe('Dev');
    const before = probe.mounts;
    await act(async () => probe.env!.onEnvironmentChanged('Production'));
    await flush();
    expect(probe.env!.current).toBe('Production');
    expect(native.files.get('.setting.dat')!.get('environment')).toBe('Production');
    expect(probe.mounts).toBeGreaterThan(before);
  });
});

describe('AccountProvider', () => {
  it.each([
    ['no stored token', {}],
    ['an empty stored token', { access_token: '' }],
  ])('%s: signed out and `me` is not called', async (_name, account) => {
    const native = fakeNative({ '.setting.dat': { environment: 'Production' }, '.account.dat': account });
    const { probe, view } = await mountProviders(native);
    cleanup = view.unmount;
    signedOut(probe.account, 0);
    expect(native.calls.some(([cmd]) => cmd === 'me')).toBe(false);
  });

  it('a token whose `me` fails: signed out, the failure logged, the token kept', async () => {
    const native = fakeNative({ '.setting.dat': { environment: 'Dev' }, '.account.dat': { access_token: 'tok' } });
    const { probe, view } = await mountProviders(native);
    cleanup = view.unmount;
    expect(probe.account!.loggedIn).toBe(false);
    expect(native.calls.find(([cmd]) => cmd === 'me')![1]).toEqual({ env: 'Dev', accessToken: 'tok' });
    expect(native.logs).toContain('5 AccountProvider: Command me not found');
    expect(native.files.get('.account.dat')!.get('access_token')).toBe('tok');
  });

  it('a token with a profile: signed in; a sign-in reloads and counts; logout forgets', async () => {
    const native = fakeNative(
      { '.setting.dat': { environment: 'Production' }, '.account.dat': { access_token: 'tok' } },
      { me: () => ME, logout: () => null },
    );
    const { probe, view } = await mountProviders(native);
    cleanup = view.unmount;
    expect(probe.account).toMatchObject({ loggedIn: true, accessToken: 'tok', user: ME, signInCount: 0 });
    expect(native.logs).toContain('2 Loaded signed-in user profile.');

    native.files.get('.account.dat')!.set('access_token', 'tok2');
    const before = probe.mounts;
    await act(async () => probe.account!.onLoggedIn('github', 'ignored'));
    await flush();
    expect(probe.account).toMatchObject({ loggedIn: true, accessToken: 'tok2', signInCount: 1 });
    expect(probe.mounts).toBeGreaterThan(before);

    await act(async () => probe.account!.logout());
    expect(native.calls.find(([cmd]) => cmd === 'logout')![1]).toEqual({ env: 'Production', accessToken: 'tok2' });
    signedOut(probe.account, 1);
  });

  it('a failing logout is logged and still signs out', async () => {
    const native = fakeNative(
      { '.setting.dat': { environment: 'Production' }, '.account.dat': { access_token: 'tok' } },
      {
        me: () => ME,
        logout: () => {
          throw 'network down';
        },
      },
    );
    const { probe, view } = await mountProviders(native);
    cleanup = view.unmount;
    await act(async () => probe.account!.logout());
    expect(native.logs).toContain('5 logout failed: network down');
    expect(probe.account!.loggedIn).toBe(false);
  });
});
