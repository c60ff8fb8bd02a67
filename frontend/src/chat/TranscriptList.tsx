// The transcript's entries as the chat shows them. A long conversation renders its
// last entries first and the earlier ones as the reader scrolls up towards them, so
// opening a session of thousands of entries costs about what a short one does.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

import type { TranscriptEntry } from './transcript';
import { TranscriptEntryView } from './TranscriptEntryView';

/** Entries rendered when a session opens, and added each time the reader nears the top. */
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
  const [count, setCount] = useState(FIRST_ENTRIES);
  const [countFor, setCountFor] = useState(sessionId);
  if (countFor !== sessionId) {
    setCountFor(sessionId);
    setCount(FIRST_ENTRIES);
  }
  const hidden = Math.max(0, entries.length - count);
  // Where the reader was, from the bottom, when earlier entries were asked for.
  const fromBottom = useRef<number | null>(null);

  useEffect(() => {
    const root = scroller.current;
    if (!root || hidden === 0) return;
    const more = () => {
      fromBottom.current = root.scrollHeight - root.scrollTop;
      setCount((c) => c + MORE_ENTRIES);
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
  }, [scroller, count]);

  return (
    <div className="flex flex-col gap-2">
      {(hidden > 0 ? entries.slice(hidden) : entries).map((entry) => (
        <TranscriptEntryView key={entry.id} entry={entry} cwd={cwd} />
      ))}
    </div>
  );
}
