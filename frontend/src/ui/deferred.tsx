import { Suspense, lazy, useState, type ComponentType } from 'react';

/**
 * A component whose code is fetched on its first render rather than with the
 * script the window needs at start. Until the code has arrived (a few
 * milliseconds: the assets are served from memory) nothing is drawn in its place.
 */
export function deferred<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function Deferred(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return Deferred;
}

/** True from the first render in which `value` is true, and from then on. */
export function useLatch(value: boolean): boolean {
  const [latched, setLatched] = useState(value);
  if (value && !latched) setLatched(true);
  return latched || value;
}
