import { useEffect, useRef, useState } from 'react';

/** A box in viewport pixels. */
export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export const CODE_AREA_ID = 'code-area';

function sameRect(a: Rect, b: Rect): boolean {
  return a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height;
}

/**
 * The box of the editor's code area while `active`, undefined when inactive or
 * when the page has no code area. It is measured on activation and again when
 * the area or the window resizes; an unchanged box keeps the old record, so
 * readers do not redraw.
 */
export function useCodeAreaRect(active: boolean): Rect | undefined {
  const [rect, setRect] = useState<Rect | undefined>(undefined);
  // The last box handed out; an equal measurement does not even schedule a render.
  const last = useRef<Rect | undefined>(undefined);

  useEffect(() => {
    const update = (next: Rect | undefined) => {
      if (next === last.current || (next && last.current && sameRect(next, last.current))) return;
      last.current = next;
      setRect(next);
    };
    if (!active) {
      update(undefined);
      return;
    }
    let observed: Element | null = null;
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : undefined;
    function measure() {
      // The editor replaces its code area when a repository opens or closes;
      // the observer follows the element that is in the page now.
      const element = document.getElementById(CODE_AREA_ID);
      if (element !== observed) {
        if (observed) observer?.unobserve(observed);
        if (element) observer?.observe(element);
        observed = element;
      }
      if (!element) {
        update(undefined);
        return;
      }
      const box = element.getBoundingClientRect();
      update({ top: box.top, left: box.left, width: box.width, height: box.height });
    }
    measure();
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [active]);

  return active ? rect : undefined;
}
