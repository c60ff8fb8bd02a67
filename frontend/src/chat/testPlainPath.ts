// The plain paths of the markdown view under test: a finder behind a switch that counts
// the blocks it answers, an element map that counts an element's renders, and a text
// rendered with the path on and off, to compare with what the parser makes of it.
import { type ReactElement, type ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { type Components } from 'react-markdown';

/** Whether a plain path is taken, and how many blocks took it. */
export interface PlainPath {
  on: boolean;
  taken: number;
}

/** `find` while the path is on, counting the blocks it answers; null while it is off. */
export function switched<Args extends unknown[], Found>(path: PlainPath, find: (...args: Args) => Found | null) {
  return (...args: Args): Found | null => {
    const found = path.on ? find(...args) : null;
    if (found) path.taken++;
    return found;
  };
}

/** `map` with `counted` called on each render of its `tag` element. */
export function countingRenders(map: Components, tag: 'td' | 'ul', counted: () => void): Components {
  const Element = map[tag] as (props: object) => ReactNode;
  return { ...map, [tag]: (props: object) => (counted(), Element(props)) };
}

/** `view` rendered with the path on, then with the parser alone, and how many blocks took the path. */
export function bothWays(path: PlainPath, view: ReactElement) {
  path.on = true;
  path.taken = 0;
  const fast = renderToStaticMarkup(view);
  const taken = path.taken;
  path.on = false;
  const parsed = renderToStaticMarkup(view);
  path.on = true;
  return { fast, parsed, taken };
}
