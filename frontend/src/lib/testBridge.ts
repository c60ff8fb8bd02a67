import { vi } from 'vitest';

import type { VorelBridge } from './ipc';

/**
 * Installs a stand-in for the native bridge whose commands answer through
 * `answer`; returns the spies so tests can check what the page sent.
 */
export function installBridge(answer: (cmd: string, args?: object) => unknown = () => null) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const unlisten = vi.fn(async () => {});
  const bridge = {
    invoke: vi.fn(async (cmd: string, args?: object) => answer(cmd, args)),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return async () => {
        await unlisten();
        set.delete(handler);
      };
    }),
  } satisfies VorelBridge;
  window.__VOREL__ = bridge;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { bridge, emit, unlisten };
}

export function removeBridge() {
  delete window.__VOREL__;
}
