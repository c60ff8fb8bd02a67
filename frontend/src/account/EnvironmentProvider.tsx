import { createContext, Fragment, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

import { logError } from '../api/log';
import { openSettingStore } from '../api/store';
import { errorToText } from '../lib/errorToText';
import type { Environment } from '../models/account';

export interface EnvironmentValue {
  current: Environment;
  onEnvironmentChanged(environment: Environment): Promise<void>;
}

const EnvironmentContext = createContext<EnvironmentValue>({
  current: 'Production',
  onEnvironmentChanged: async () => {},
});

export function useEnvironment(): EnvironmentValue {
  return useContext(EnvironmentContext);
}

const ENVIRONMENT_KEY = 'environment';

/**
 * Reads the stored environment once and renders its children only while
 * ready. A change unmounts everything below, writes the new value and mounts
 * it all afresh, so nothing keeps state from the other environment.
 */
export function EnvironmentProvider({ children }: { children: ReactNode }) {
  const [current, setCurrent] = useState<Environment>('Production');
  const [ready, setReady] = useState(false);
  // Each ready phase gets its own generation, so even a change that finishes
  // before React renders still remounts the subtree.
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const store = await openSettingStore();
        const value = await store.get<string>(ENVIRONMENT_KEY);
        if (typeof value !== 'string' || value === '') {
          throw new Error('Environment not set. Fallback to Production.');
        }
        if (live) setCurrent(value);
      } catch (error) {
        logError(`EnvironmentProvider: ${errorToText(error)}`);
        if (live) setCurrent('Production');
      }
      if (live) setReady(true);
    })();
    return () => {
      live = false;
    };
  }, []);

  const onEnvironmentChanged = useCallback(async (environment: Environment) => {
    setReady(false);
    try {
      const store = await openSettingStore();
      await store.set(ENVIRONMENT_KEY, environment);
      setCurrent(environment);
    } catch (error) {
      logError(`EnvironmentProvider: ${errorToText(error)}`);
    }
    setGeneration((g) => g + 1);
    setReady(true);
  }, []);

  const value = useMemo(() => ({ current, onEnvironmentChanged }), [current, onEnvironmentChanged]);

  return (
    <EnvironmentContext.Provider value={value}>
      {ready ? <Fragment key={generation}>{children}</Fragment> : null}
    </EnvironmentContext.Provider>
  );
}
