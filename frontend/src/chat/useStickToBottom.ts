import { useLayoutEffect, useRef, type RefObject } from 'react';

import type { TranscriptEntry } from './transcript';

/**
 * Keeps the transcript's end in view: a conversation that has just opened shows its
 * end and stays pinned there while it lays out, and every later change of the entries
 * or of the permission question scrolls the `end` marker into view.
 */
export function useStickToBottom(
  messages: RefObject<HTMLDivElement | null>,
  end: RefObject<HTMLDivElement | null>,
  sessionId: string | null,
  entries: TranscriptEntry[],
  permission: unknown,
) {
  const entriesRef = useRef(entries);
  entriesRef.current = entries;

  // A conversation that has just opened shows its end at once, and stays there while
  // its entries finish laying out, until the reader scrolls or the transcript changes.
  const pinned = useRef<TranscriptEntry[] | null>(null);
  useLayoutEffect(() => {
    const root = messages.current;
    if (!root || !sessionId) return;
    pinned.current = entriesRef.current;
    let at = -1;
    const toEnd = () => {
      if (pinned.current === null) return;
      root.scrollTop = root.scrollHeight;
      at = root.scrollTop;
    };
    const release = () => {
      pinned.current = null;
    };
    const onScroll = () => {
      if (root.scrollTop < at - 1) release();
    };
    toEnd();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(toEnd);
    const watch = () => {
      observer?.disconnect();
      observer?.observe(root);
      for (const child of root.children) observer?.observe(child);
    };
    watch();
    const children = typeof MutationObserver === 'undefined' ? null : new MutationObserver(watch);
    children?.observe(root, { childList: true });
    const reader = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
    for (const name of reader) root.addEventListener(name, release, { passive: true });
    root.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      observer?.disconnect();
      children?.disconnect();
      for (const name of reader) root.removeEventListener(name, release);
      root.removeEventListener('scroll', onScroll);
    };
  }, [sessionId, messages]);

  // Every change brings the end into view. While the last entry only grows (a reply
  // streaming in), the view follows it at once and before the frame is painted: a
  // smooth scroll, or one made after the paint, would repaint the whole transcript
  // again in the frames between two updates.
  const followed = useRef<{ entries: TranscriptEntry[]; permission: unknown } | null>(null);
  useLayoutEffect(() => {
    const before = followed.current;
    followed.current = { entries, permission };
    if (pinned.current === entries && !permission) return;
    pinned.current = null;
    const grew = before !== null && before.permission === permission && growsLast(before.entries, entries);
    end.current?.scrollIntoView?.(grew ? undefined : { behavior: 'smooth' });
  }, [entries, permission, end]);
}

/** Whether `next` differs from `prev` only in its last entry, a message still streaming. */
function growsLast(prev: TranscriptEntry[], next: TranscriptEntry[]): boolean {
  const last = next.length - 1;
  if (last < 0 || prev.length !== next.length || prev[last]?.id !== next[last].id) return false;
  const entry = next[last];
  if (entry.kind !== 'message' || !entry.streaming) return false;
  for (let i = 0; i < last; i++) if (prev[i] !== next[i]) return false;
  return true;
}
