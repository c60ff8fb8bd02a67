// A block that is a bullet list of plain words and numbers, one line an item, each line
// nested one level in or back out to an open level, renders as its items, whatever else
// the markdown parser would do: the parser's work on a line grows with the levels open
// there (most of a millisecond a line at the deepest level kept), and a streaming reply
// renders its last block again with every update. Pure, no React.

import { MAX_NESTING } from './flattenNesting';
import { endBeforeBlanks, isPlainLine } from './plainParagraph';

/** An item of a plain list: its text and the items of the list nested in it, if any. */
export interface PlainItem {
  text: string;
  items: PlainItem[];
  /** The lines the item spans, nested items included: items of the same lines show the same. */
  source: string;
}

const SPACE = 32;
const isBullet = (code: number) => code === 45 || code === 42 || code === 43;

/**
 * The items of `block` (as the parser is given it, nesting flattened), when it is one
 * tight bullet list: every line is indentation, one marker (the same everywhere), one
 * space and plain text; the first line is indented three spaces at most, and each later
 * line's marker stands at the content column of the deepest open item (a list nested
 * in it) or at the marker column of an open item (that item's next sibling). Else null,
 * as it is for a list nested deeper than MAX_NESTING. Trailing blank lines and spaces
 * are not read. Runs in time linear in the block.
 */
export function plainList(block: string): PlainItem[] | null {
  const end = endBeforeBlanks(block);
  if (end === 0) return null;

  const top: PlainItem[] = [];
  // The open items, outermost first, with where their first lines start.
  const open: { item: PlainItem; start: number }[] = [];
  const close = (depth: number, at: number) => {
    while (open.length > depth) {
      const { item, start } = open.pop()!;
      item.source = block.slice(start, at);
    }
  };
  let marker = -1;
  let base = 0;
  for (let at = 0; at < end; ) {
    const newline = block.indexOf('\n', at);
    const lineEnd = newline < 0 || newline > end ? end : newline;
    let p = at;
    while (p < lineEnd && block.charCodeAt(p) === SPACE) p++;
    const column = p - at;
    const mark = block.charCodeAt(p);
    if (!isBullet(mark) || block.charCodeAt(p + 1) !== SPACE) return null;
    if (marker < 0) {
      if (column > 3) return null;
      marker = mark;
      base = column;
    } else if (mark !== marker) {
      return null;
    }
    // Each level's marker stands two columns further in than the one's it is nested in.
    const offset = column - base;
    const level = offset / 2;
    if (offset < 0 || offset % 2 !== 0 || level > open.length || level >= MAX_NESTING) return null;
    let textEnd = lineEnd;
    while (textEnd > p + 2 && block.charCodeAt(textEnd - 1) === SPACE) textEnd--;
    const text = block.slice(p + 2, textEnd);
    // Plain as a paragraph's line is, so it starts no list item, break or heading of its own.
    if (!isPlainLine(text)) return null;
    close(level, at - 1);
    const item: PlainItem = { text, items: [], source: '' };
    (level === 0 ? top : open[level - 1].item.items).push(item);
    open.push({ item, start: at });
    at = lineEnd + 1;
  }
  close(0, end);
  return top;
}
