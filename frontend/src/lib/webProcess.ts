declare global {
  interface Window {
    /** Set by the window's web-process extension; absent in tests and plain browsers. */
    __vorelReleaseFreeMemory?: () => boolean;
  }
}

/**
 * Asks the web process to hand the memory start-up has freed back to the
 * system. Called once the start-up cover is gone; does nothing where the
 * window's extension is not loaded.
 */
export function releaseFreeMemory(): void {
  if (typeof window !== 'undefined') window.__vorelReleaseFreeMemory?.();
}
