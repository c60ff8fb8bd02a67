import { createContext, useContext, useEffect } from 'react';

/** The function that marks the application ready; only its first call counts. */
export const AppReadyContext = createContext<() => void>(() => {});

/** Marks the application ready when mounted with `condition` true and whenever it turns true. */
export function useAppReady(condition: boolean): void {
  const markReady = useContext(AppReadyContext);
  useEffect(() => {
    if (condition) markReady();
  }, [condition, markReady]);
}
