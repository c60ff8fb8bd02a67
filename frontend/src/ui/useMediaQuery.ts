import { useCallback, useSyncExternalStore } from 'react';

function subscribe(query: string, notify: () => void): () => void {
  if (typeof window === 'undefined' || !window.matchMedia) return () => {};
  const list = window.matchMedia(query);
  list.addEventListener('change', notify);
  return () => list.removeEventListener('change', notify);
}

function matches(query: string): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia && window.matchMedia(query).matches;
}

/** The live answer of a media query. */
export function useMediaQuery(query: string): boolean {
  const subscribeToQuery = useCallback((notify: () => void) => subscribe(query, notify), [query]);
  const snapshot = useCallback(() => matches(query), [query]);
  return useSyncExternalStore(subscribeToQuery, snapshot, () => false);
}

export const NARROW_QUERY = '(max-width: 767px)';

/** True below 768 CSS pixels: the side panel becomes a drawer. */
export function useIsNarrowWindow(): boolean {
  return useMediaQuery(NARROW_QUERY);
}

export function isNarrowWindow(): boolean {
  return matches(NARROW_QUERY);
}

export function prefersReducedMotion(): boolean {
  return matches('(prefers-reduced-motion: reduce)');
}
