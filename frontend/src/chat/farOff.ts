// Parts of a long transcript that are far from what the reader sees are kept as empty
// boxes of their measured height: a reply of megabytes then holds the elements, layout
// and React trees of a few screens, not of all its lines. Where nothing can tell what
// is near (no transcript scroller, no IntersectionObserver), everything stays rendered.
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** The element that scrolls the transcript; what is "far" is measured against its visible part. */
export const TranscriptScroller = createContext<RefObject<HTMLElement | null> | null>(null);

/** Content this many of the scroller's heights above or below its visible part stays rendered. */
export const NEAR_HEIGHTS = 2;
const NEAR = `${NEAR_HEIGHTS * 100}% 0px ${NEAR_HEIGHTS * 100}% 0px`;

/** A box that comes near but not onto the screen renders only if it is still near this long after. */
const NEAR_DELAY_MS = 250;

/** Whether the entry's element is on the scroller's visible part, not only near it; true where that cannot be told. */
function onScreen(entry: IntersectionObserverEntry): boolean {
  const bounds = entry.rootBounds;
  if (!bounds || !bounds.height) return true;
  const screen = bounds.height / (1 + 2 * NEAR_HEIGHTS);
  const top = bounds.top + NEAR_HEIGHTS * screen;
  const box = entry.boundingClientRect;
  return box.bottom > top && box.top < top + screen;
}

interface Watcher {
  /** The element's new place: near the visible part or not, and its box. */
  moved(entry: IntersectionObserverEntry): void;
  /** The scroller's content width was multiplied by 1 / `ratio`. */
  resized(ratio: number): void;
}

/** What watches the parts of one scroller. */
interface Watch {
  observer: IntersectionObserver;
  resize: ResizeObserver | null;
  width: number;
  watchers: Map<Element, Watcher>;
  /** Far parts kept rendered because the selection reaches into them. */
  held: Set<Element>;
  onSelection: () => void;
  /** The heights parts had when they went far, and the characters of their text, summed. */
  measured: { height: number; chars: number };
}

const watches = new WeakMap<Element, Watch>();

function selectionReaches(element: Element): boolean {
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed) return false;
  for (let i = 0; i < selection.rangeCount; i++) if (selection.getRangeAt(i).intersectsNode(element)) return true;
  return false;
}

/** Observing an element again makes the observer report its place once more. */
function lookAgain(watch: Watch, element: Element) {
  watch.observer.unobserve(element);
  watch.observer.observe(element);
}

function watchOf(root: HTMLElement): Watch {
  let watch = watches.get(root);
  if (watch) return watch;
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) watch!.watchers.get(entry.target)?.moved(entry);
    },
    { root, rootMargin: NEAR },
  );
  const resize =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver(([entry]) => {
          const width = entry.contentRect.width;
          const before = watch!.width;
          watch!.width = width;
          if (width !== before) watch!.measured = { height: 0, chars: 0 };
          if (before > 0 && width > 0 && width !== before) for (const w of watch!.watchers.values()) w.resized(before / width);
        });
  const held = new Set<Element>();
  // A part kept for the selection is looked at again once the selection has left it.
  const onSelection = () => {
    for (const element of held) {
      if (selectionReaches(element)) continue;
      held.delete(element);
      lookAgain(watch!, element);
    }
  };
  watch = { observer, resize, width: 0, watchers: new Map(), held, onSelection, measured: { height: 0, chars: 0 } };
  resize?.observe(root);
  document.addEventListener('selectionchange', onSelection);
  watches.set(root, watch);
  return watch;
}

function startWatching(root: HTMLElement, element: Element, watcher: Watcher): () => void {
  const watch = watchOf(root);
  watch.watchers.set(element, watcher);
  watch.observer.observe(element);
  return () => {
    watch.observer.unobserve(element);
    watch.watchers.delete(element);
    watch.held.delete(element);
    if (watch.watchers.size > 0) return;
    watch.observer.disconnect();
    watch.resize?.disconnect();
    document.removeEventListener('selectionchange', watch.onSelection);
    watches.delete(root);
  };
}

/** The height a character of text took in the parts of `root` measured so far, or null before any was. */
export function measuredHeightPerChar(root: Element): number | null {
  const measured = watches.get(root)?.measured;
  return measured && measured.chars > 0 && measured.height > 0 ? measured.height / measured.chars : null;
}

interface Far {
  height: number;
  /** What the part showed when it was measured. */
  content: unknown;
}

/**
 * The height to keep `element` at while it is far from the transcript's visible part,
 * or null while it is to be rendered: near, not measured yet, holding part of the
 * selection, with `content` other than when it was measured, or with no `content`
 * (what is still changing is never kept as a box). A part brought back
 * above the reader keeps the reader's place if its height turns out other than kept.
 * A part known to be far when it first renders starts as a box of the `born` height
 * its caller estimates, and renders only once it comes near. A box that comes near but
 * not onto the screen renders only if it is still near NEAR_DELAY_MS later, so that what
 * a fast stream pushes past the screen is never laid out. `chars` is the length of
 * the part's text, for the height per character of parts measured.
 */
export function useFarHeight(element: RefObject<HTMLElement | null>, content: unknown, born: number | null = null, chars = 0): number | null {
  const scroller = useContext(TranscriptScroller);
  const [far, setFar] = useState<Far | null>(() => (born !== null && content !== null ? { height: born, content } : null));
  const height = far !== null && far.content === content ? far.height : null;
  // The state last asked for. A report that changes nothing sets nothing: React keeps
  // every state update of a part that does not render again (as a far part does not)
  // until it does, and with each the report it came from.
  const asked = useRef<Far | null>(far);

  useEffect(() => {
    const root = scroller?.current;
    const target = element.current;
    if (content === null || !root || !target || typeof IntersectionObserver === 'undefined') return;
    const ask = (next: Far | null) => {
      if (next === asked.current) return;
      asked.current = next;
      setFar(next);
    };
    let later: ReturnType<typeof setTimeout> | null = null;
    const cancel = () => {
      if (later !== null) clearTimeout(later);
      later = null;
    };
    const stop = startWatching(root, target, {
      moved(entry) {
        if (entry.isIntersecting) {
          if (asked.current !== null && asked.current.content === content && !onScreen(entry)) {
            later ??= setTimeout(() => {
              later = null;
              ask(null);
            }, NEAR_DELAY_MS);
            return;
          }
          cancel();
          ask(null);
          return;
        }
        cancel();
        if (selectionReaches(target)) watches.get(root)?.held.add(target);
        else if (asked.current?.content !== content) {
          const height = entry.boundingClientRect.height;
          const measured = watches.get(root)?.measured;
          if (measured && height > 0 && chars > 0) {
            measured.height += height;
            measured.chars += chars;
          }
          ask({ height, content });
        }
      },
      resized(ratio) {
        // Until it is rendered again, a far part's text is taken to wrap in proportion.
        if (asked.current) ask({ ...asked.current, height: asked.current.height * ratio });
      },
    });
    return () => {
      cancel();
      stop();
    };
  }, [scroller, element, content, chars]);

  const kept = useRef<number | null>(null);
  useLayoutEffect(() => {
    const before = kept.current;
    kept.current = height;
    const root = scroller?.current;
    const target = element.current;
    if (before === null || height !== null || !root || !target) return;
    // Its top is where the kept box's was; only a part wholly above the reader moves what they see.
    const box = target.getBoundingClientRect();
    if (box.top + before <= root.getBoundingClientRect().top && box.height !== before) root.scrollTop += box.height - before;
  }, [scroller, element, height]);

  return height;
}
