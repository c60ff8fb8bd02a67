import { afterEach, describe, expect, it } from 'vitest';

import { BridgeUnavailableError, invoke, listen } from './ipc';
import { installBridge, removeBridge } from './testBridge';

afterEach(removeBridge);

describe('invoke', () => {
  it('passes the command and its arguments and resolves with the answer', async () => {
    const { bridge } = installBridge(() => ({ ok: [1, 2] }));
    await expect(invoke('list_things', { repoPath: '/r', depth: 2 })).resolves.toEqual({ ok: [1, 2] });
    expect(bridge.invoke).toHaveBeenCalledWith('list_things', { repoPath: '/r', depth: 2 });
  });

  it('sends an empty object when the command takes no arguments', async () => {
    const { bridge } = installBridge(() => null);
    await expect(invoke('is_debug')).resolves.toBeNull();
    expect(bridge.invoke).toHaveBeenCalledWith('is_debug', {});
  });

  it.each([
    ['a serialised command error', { kind: 'Workspace', message: 'no such repository' }],
    ['an error response', { error_code: 'Unauthorized', message: 'sign in again' }],
    ['a plain string', 'Command nope not found'],
  ])('rejects with %s unchanged', async (_name, error) => {
    installBridge(() => {
      throw error;
    });
    await expect(invoke('whatever')).rejects.toBe(error);
  });

  it('rejects with a clear error when the bridge is absent', async () => {
    removeBridge();
    const p = invoke('get_setting');
    await expect(p).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(p).rejects.toThrow(/window\.__VOREL__.*inside the Vorel window/);
    await expect(p).rejects.toThrow(/get_setting/);
  });
});

describe('listen', () => {
  it('delivers payloads until unlistened; unlistening twice removes once', async () => {
    const { bridge, emit, unlisten } = installBridge();
    const seen: unknown[] = [];
    const stop = await listen<{ n: number }>('agent-update', (p) => seen.push(p.n));
    expect(bridge.listen).toHaveBeenCalledWith('agent-update', expect.any(Function));

    emit('agent-update', { n: 1 });
    emit('other-event', { n: 99 });
    emit('agent-update', { n: 2 });
    await Promise.all([stop(), stop()]);
    await stop();
    emit('agent-update', { n: 3 });

    expect(seen).toEqual([1, 2]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('rejects with a clear error when the bridge is absent', async () => {
    removeBridge();
    await expect(listen('agent-update', () => {})).rejects.toThrow(BridgeUnavailableError);
  });

  it('rejects when the bridge refuses the listener', async () => {
    const { bridge } = installBridge();
    bridge.listen.mockRejectedValueOnce('event name not allowed');
    await expect(listen('bad', () => {})).rejects.toBe('event name not allowed');
  });
});
