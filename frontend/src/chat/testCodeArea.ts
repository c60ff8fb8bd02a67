import type { Rect } from './useCodeAreaRect';

// The page lays nothing out under the test DOM: this code area reports the box a test sets.

/** A code area in the page whose box the test sets. */
export function codeArea(box: Rect): { element: HTMLElement; box: Rect } {
  const element = document.createElement('div');
  element.id = 'code-area';
  const area = { element, box };
  element.getBoundingClientRect = () =>
    ({ ...area.box, x: area.box.left, y: area.box.top, right: area.box.left + area.box.width, bottom: area.box.top + area.box.height }) as DOMRect;
  document.body.appendChild(element);
  return area;
}
