// The transcript's entries as the chat shows them. A long conversation renders its
// last entries first and the earlier ones as the reader scrolls up towards them, so
// opening a session of thousands of entries costs about what a short one does.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

import { EntryBoundary } from './EntryBoundary';
import { TranscriptScroller } from './farOff';
import type { TranscriptEntry } from './transcript';
import { TranscriptEntryView } from './TranscriptEntryView';

/** Entries rendered when a session opens, and added above each time the reader nears the top. */
export const FIRST_ENTRIES = 60;
export const MORE_ENTRIES = 100;

export function TranscriptList({
  entries,
  cwd,
  sessionId,
  scroller,
}: {
  entries: TranscriptEntry[];
  cwd?: string;
  sessionId: string | null;
  /** The element that scrolls the transcript. */
  scroller: RefObject<HTMLElement | null>;
}) {
  // The first entry rendered, fixed once the session is open: entries that arrive
  // later are added below and nothing slides away above the reader.
  const [first, setFirst] = useState<{ sessionId: string; at: number } | null>(null);
  let hidden = Math.max(0, entries.length - FIRST_ENTRIES);
  if (sessionId !== null) {
    if (first?.sessionId !== sessionId) setFirst({ sessionId, at: hidden });
    else hidden = Math.min(first.at, entries.length);
  }
  // Where the reader was, from the bottom, when earlier entries were asked for.
  const fromBottom = useRef<number | null>(null);

  useEffect(() => {
    const root = scroller.current;
    if (!root || hidden === 0) return;
    const more = () => {
      fromBottom.current = root.scrollHeight - root.scrollTop;
      setFirst((f) => f && { ...f, at: Math.max(0, f.at - MORE_ENTRIES) });
    };
    // Only a move upwards near the top asks for more: the scroll to the newest entry
    // that follows every change goes downwards.
    let last = root.scrollTop;
    const onScroll = () => {
      const up = root.scrollTop < last;
      last = root.scrollTop;
      if (up && root.scrollTop < root.clientHeight) more();
    };
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY < 0 && root.scrollTop === 0) more();
    };
    root.addEventListener('scroll', onScroll, { passive: true });
    root.addEventListener('wheel', onWheel, { passive: true });
    return () => {
      root.removeEventListener('scroll', onScroll);
      root.removeEventListener('wheel', onWheel);
    };
  }, [scroller, hidden]);

  // The entries added above keep the reader's place.
  useLayoutEffect(() => {
    const root = scroller.current;
    if (root && fromBottom.current !== null) root.scrollTop = root.scrollHeight - fromBottom.current;
    fromBottom.current = null;
  }, [scroller, hidden]);

  return (
    <TranscriptScroller.Provider value={scroller}>
      <div className="flex flex-col gap-2">
        {(hidden > 0 ? entries.slice(hidden) : entries).map((entry) => (
          <EntryBoundary key={entry.id} entry={entry}>
            <TranscriptEntryView entry={entry} cwd={cwd} />
          </EntryBoundary>
        ))}
      </div>
    </TranscriptScroller.Provider>
  );
}
