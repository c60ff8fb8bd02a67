import { useEffect, useRef, type RefObject } from 'react';

/** A ref that holds true while the component is mounted: work that ends after it is gone sets nothing. */
export function useLiveRef(): RefObject<boolean> {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}
