import { useCallback, useRef, useState } from 'react';

import { errorToText } from '../lib/errorToText';
import { useLiveRef } from './useLiveRef';

export interface AsyncAction<A extends unknown[]> {
  /** True while the action runs. */
  busy: boolean;
  /** The text of the last run's failure; null after a success and while a run is under way. */
  error: string | null;
  /** Starts the action unless it is already running; resolves true when it succeeded. */
  run(...args: A): Promise<boolean>;
  setError(error: string | null): void;
}

export interface AsyncActionOptions {
  /** The text shown for a failure (errorToText by default); the place to log it too. */
  failureText?(failure: unknown): string;
}

/**
 * The busy flag and error text of a form or dialog that submits one action at
 * a time: a second submit while the first runs is ignored, and nothing is set
 * once the component is gone.
 */
export function useAsyncAction<A extends unknown[]>(
  action: (...args: A) => Promise<unknown>,
  options: AsyncActionOptions = {},
): AsyncAction<A> {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef({ action, options });
  latest.current = { action, options };
  const running = useRef(false);
  const live = useLiveRef();

  const run = useCallback(async (...args: A) => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await latest.current.action(...args);
      return true;
    } catch (failure) {
      const text = (latest.current.options.failureText ?? errorToText)(failure);
      if (live.current) setError(text);
      return false;
    } finally {
      running.current = false;
      if (live.current) setBusy(false);
    }
  }, []);

  return { busy, error, run, setError };
}
