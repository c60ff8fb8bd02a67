// The page's only way to the native side: the bridge object that the window
// injects at document start. Everything else in the front end goes through
// `invoke` and `listen` so that a page opened outside the window fails with
// one clear message instead of "cannot read properties of undefined".

/** The bridge the native side injects into the top frame before any script runs. */
export interface VorelBridge {
  /** Resolves with the command's JSON answer, rejects with its JSON error value. */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** Resolves once the listener is registered, with the function that removes it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __VOREL__?: VorelBridge;
  }
}

export type InvokeArgs = Record<string, unknown>;
export type EventHandler<T> = (payload: T) => void;
export type UnlistenFn = () => Promise<void>;

export class BridgeUnavailableError extends Error {
  constructor(what: string) {
    super(
      `Cannot ${what}: the Vorel native bridge (window.__VOREL__) is not available; ` +
        'the page must run inside the Vorel window',
    );
    this.name = 'BridgeUnavailableError';
  }
}

function bridge(what: string): VorelBridge {
  const b = typeof window === 'undefined' ? undefined : window.__VOREL__;
  if (!b || typeof b.invoke !== 'function' || typeof b.listen !== 'function') {
    throw new BridgeUnavailableError(what);
  }
  return b;
}

/**
 * Calls a native command. The answer is the command's JSON value; a failure
 * rejects with the command's JSON error value unchanged (a serialised command
 * error, an error response object or a plain string), so callers can tell the
 * families apart.
 */
export async function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  // Commands read their arguments from one JSON object; always send one.
  return (await bridge(`invoke "${cmd}"`).invoke(cmd, args ?? {})) as T;
}

/**
 * Listens for a native event. Resolves once the listener is registered with a
 * function that removes it; calling that function more than once is harmless.
 */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<UnlistenFn> {
  // The handler itself is registered: a stream calls it thousands of times a second.
  const remove = await bridge(`listen for "${event}"`).listen(event, handler as EventHandler<unknown>);
  let removed: Promise<void> | undefined;
  return () => {
    removed ??= remove();
    return removed;
  };
}
