import { useCallback, useRef } from 'react';

/**
 * A callback ref for a sideways-scrolling strip: a vertical wheel turn over it
 * scrolls it sideways. The listener follows the element, so a strip that
 * appears later is covered too. The wheel's default is left alone (a
 * sideways-only movement still scrolls natively).
 */
export function useWheelToHorizontalScroll<T extends HTMLElement = HTMLElement>(): (element: T | null) => void {
  const cleanup = useRef<(() => void) | null>(null);
  return useCallback((element: T | null) => {
    cleanup.current?.();
    cleanup.current = null;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY === 0) return;
      element.scrollTo({ left: element.scrollLeft + event.deltaY, behavior: 'smooth' });
    };
    element.addEventListener('wheel', onWheel, { passive: true });
    cleanup.current = () => element.removeEventListener('wheel', onWheel);
  }, []);
}
