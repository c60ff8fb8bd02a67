declare global {
  interface Window {
    /** Set by the window's web-process extension; absent in tests and plain browsers. */
    __vorelReleaseFreeMemory?: () => boolean;
    /** Set by the window's web-process extension; absent in tests and plain browsers. */
    __vorelGiveBackMemory?: () => void;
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

/**
 * Tells the web process that a large part of what the page held is now dead (a
 * long reply has ended, a transcript was replaced), so it releases what it keeps
 * of it soon after. Calls close together lead to one release; does nothing where
 * the window's extension is not loaded.
 */
export function giveBackMemory(): void {
  if (typeof window !== 'undefined') window.__vorelGiveBackMemory?.();
}
