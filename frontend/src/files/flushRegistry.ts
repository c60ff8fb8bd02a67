// Page-wide: the flush function of each open code editor tab, so closing a tab
// can complete its pending save first.

export type FlushFunction = () => Promise<boolean>;

const flushes = new Map<string, FlushFunction>();

/** Stores the flush of a tab; the returned function removes it while it is still this one. */
export function registerTabFlush(id: string, flush: FlushFunction): () => void {
  flushes.set(id, flush);
  return () => {
    if (flushes.get(id) === flush) flushes.delete(id);
  };
}

/** True when the tab's text is safely written, or when the tab has nothing to write. */
export async function flushTab(id: string): Promise<boolean> {
  const flush = flushes.get(id);
  return flush ? flush() : true;
}
