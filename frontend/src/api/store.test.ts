import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { load } from './store';

// A stand-in for the native store plugin: files hold maps, rids name open files.
function fakeStorePlugin() {
  const files = new Map<string, Map<string, unknown>>();
  const open: string[] = [];
  const saved: string[] = [];
  return {
    saved,
    files,
    answer(cmd: string, args?: object): unknown {
      const a = (args ?? {}) as Record<string, unknown>;
      const data = () => {
        const path = open[a.rid as number];
        if (path === undefined) throw 'unknown resource id';
        return files.get(path)!;
      };
      switch (cmd) {
        case 'plugin:store|load': {
          const path = a.path as string;
          if (!files.has(path)) files.set(path, new Map());
          const existing = open.indexOf(path);
          if (existing >= 0) return existing;
          open.push(path);
          return open.length - 1;
        }
        case 'plugin:store|get': {
          const d = data();
          return [d.has(a.key as string) ? d.get(a.key as string) : null, d.has(a.key as string)];
        }
        case 'plugin:store|set':
          if (!('value' in a)) throw 'missing field `value`';
          data().set(a.key as string, a.value);
          return null;
        case 'plugin:store|save':
          saved.push(open[a.rid as number]);
          return null;
        default:
          throw `Command ${cmd} not found`;
      }
    },
  };
}

let plugin: ReturnType<typeof fakeStorePlugin>;
let bridge: ReturnType<typeof installBridge>['bridge'];

beforeEach(() => {
  plugin = fakeStorePlugin();
  ({ bridge } = installBridge((cmd, args) => plugin.answer(cmd, args)));
});
afterEach(removeBridge);

describe('store', () => {
  it('loads by path and sends the plugin its exact argument shapes', async () => {
    const store = await load('.setting.dat');
    await store.set('environment', 'Dev');
    await store.get('environment');
    await store.save();
    expect(bridge.invoke.mock.calls).toEqual([
      ['plugin:store|load', { path: '.setting.dat' }],
      ['plugin:store|set', { rid: store.rid, key: 'environment', value: 'Dev' }],
      ['plugin:store|get', { rid: store.rid, key: 'environment' }],
      ['plugin:store|save', { rid: store.rid }],
    ]);
    expect(plugin.saved).toEqual(['.setting.dat']);
  });

  it.each([
    ['a text', 'Production'],
    ['null', null],
    ['false', false],
    ['zero', 0],
    ['an empty text', ''],
    ['an object', { theme: 'dark', sizes: [1, 2] }],
  ])('tells a stored %s from a missing key', async (_name, value) => {
    const store = await load('.setting.dat');
    await store.set('k', value);
    await expect(store.get('k')).resolves.toEqual(value);
    await expect(store.get('absent')).resolves.toBeUndefined();
  });

  it('stores undefined as null so the key still reaches the plugin', async () => {
    const store = await load('.setting.dat');
    await store.set('k', undefined);
    await expect(store.get('k')).resolves.toBeNull();
  });

  it('keeps files apart and shares one store per file', async () => {
    const settings = await load('.setting.dat');
    const account = await load('.account.dat');
    const again = await load('.setting.dat');
    expect(again.rid).toBe(settings.rid);
    expect(account.rid).not.toBe(settings.rid);
    await settings.set('access_token', 'x');
    await expect(account.get('access_token')).resolves.toBeUndefined();
    await expect(again.get('access_token')).resolves.toBe('x');
  });

  it('passes a plugin failure through and refuses malformed answers', async () => {
    const store = await load('.setting.dat');
    bridge.invoke.mockRejectedValueOnce('store closed');
    await expect(store.get('k')).rejects.toBe('store closed');
    bridge.invoke.mockResolvedValueOnce('not a pair');
    await expect(store.get('k')).rejects.toThrow(/Unexpected answer/);
    bridge.invoke.mockResolvedValueOnce({ rid: 1 });
    await expect(load('.x.dat')).rejects.toThrow(/Unexpected answer/);
  });
});
