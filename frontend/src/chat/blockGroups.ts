// Which finished blocks of a long text go together in a group, each group kept as an
// empty box while far from the reader, and which groups are far already when they
// first render, with the height their box starts at.
import { useRef } from 'react';

import { measuredHeightPerChar } from './farOff';
import { continuesTable, type Block } from './markdownBlocks';
import { plainParagraph } from './plainParagraph';

/** A group of finished blocks closes at this many blocks or this much text, whichever comes first. */
export const GROUP_BLOCKS = 32;
export const GROUP_TEXT = 8192;

/** Where each group of finished blocks (all but the last) ends; the blocks after the last end are not grouped yet. */
function groupEnds(blocks: Block[]): number[] {
  const ends: number[] = [];
  let count = 0;
  let size = 0;
  for (let i = 0; i < blocks.length - 1; i++) {
    count++;
    size += blocks[i].text.length;
    if (count < GROUP_BLOCKS && size < GROUP_TEXT) continue;
    ends.push(i + 1);
    count = 0;
    size = 0;
  }
  return ends;
}

const sameItems = (a: Block[], b: Block[]) => a.length === b.length && a.every((block, i) => block.text === b[i].text && block.lead === b[i].lead);

/**
 * The groups of finished blocks, each the same array from one render to the next while
 * its blocks are the same: a group is told apart by it (a far one is kept for the
 * blocks it was measured with). `fresh` is the first group never rendered before: the
 * groups from there on closed in this render without ever having been the open one.
 */
export function useGroups(blocks: Block[], grouped: boolean): { groups: Block[][]; fresh: number } {
  const cache = useRef<Block[][] | null>(null);
  const prev = cache.current;
  if (!grouped) {
    cache.current = [];
    return { groups: cache.current, fresh: 0 };
  }
  let from = 0;
  const groups = groupEnds(blocks).map((end, g) => {
    const items = blocks.slice(from, end);
    from = end;
    return prev && g < prev.length && sameItems(prev[g], items) ? prev[g] : items;
  });
  cache.current = groups;
  return { groups, fresh: prev === null ? 0 : prev.length + 1 };
}

// The text's look, for the heights of text not rendered: the font size and line height
// of the transcript's text (see the class names below), the narrowest a visible
// character of a plain paragraph can be, a typical character's width, and a paragraph's margins.
const FONT = { full: 12, compact: 11 };
export const LINE = { full: 17, compact: 15 };
const NARROWEST_EM = 0.15;
const TYPICAL_EM = 0.5;
const MARGINS = { full: 12, compact: 4 };

/**
 * The rows of the table `block` continues, counted until its first line that is no row
 * (each starts with a pipe): the header repeated from its lead, then its own. None for
 * a block that continues no table.
 */
function tableRows(block: Block): number {
  if (!continuesTable(block)) return 0;
  const { text, midLine } = block;
  let rows = 1;
  // The rest of a row cut inside its line is part of the row before.
  let at = midLine ? text.indexOf('\n') + 1 : 0;
  if (midLine && at === 0) return rows;
  while (at < text.length) {
    let p = at;
    while (p - at < 3 && text.charCodeAt(p) === 32) p++;
    if (text[p] !== '|') break;
    rows++;
    const end = text.indexOf('\n', p);
    if (end < 0) break;
    at = end + 1;
  }
  return rows;
}

/**
 * The least height `block` can take `width` px wide: a plain paragraph takes at least a
 * line for each `capacity` of its visible characters (spaces may collapse to nothing),
 * a table a line for each row; any other block is counted as nothing.
 */
function leastHeight(block: Block, capacity: number, line: number): number {
  const plain = block.lead === '' ? plainParagraph(block.text) : null;
  if (plain === null) return tableRows(block) * line;
  let visible = 0;
  for (let i = 0; i < plain.length; i++) if (plain.charCodeAt(i) !== 32) visible++;
  return Math.ceil(visible / capacity) * line;
}

/** Where the groups that closed in this render start. */
export interface Arrived {
  /** The estimated heights of those that start as boxes, far from the reader. */
  far: Map<Block[], number>;
  /** For those that render, the least height of what came after them in this render. */
  below: Map<Block[], number>;
}

/**
 * Where the groups that closed in this render (the one open until then among them)
 * start. Those sure to be off the reader's screen start as boxes: the view follows
 * the transcript's end with every change, and the text after them in this render alone
 * is higher, at its least, than the screen. Such a box renders once it has stayed near
 * the screen for a while, not as soon as it is near: while a reply streams past far
 * faster than anyone reads, it is soon far. Each is the group's estimated height: its
 * text at the height per character measured in the transcript so far, or else in lines
 * of typical characters. No group is far at birth when fewer than two closed (text
 * streaming at a reader's pace) or the scroller has no size.
 */
export function arrived(groups: Block[][], open: Block[], fresh: number, root: HTMLElement | null | undefined, compact: boolean): Arrived {
  const out: Arrived = { far: new Map(), below: new Map() };
  // (Only what closed in this render is placed: the scroller's size is not read otherwise.)
  if (!root || groups.length <= fresh - 1) return out;
  const width = root.clientWidth;
  const screen = root.clientHeight;
  if (width <= 0 || screen <= 0) return out;
  const fast = groups.length - fresh >= 2;
  const look = compact ? 'compact' : 'full';
  const line = LINE[look];
  const capacity = Math.max(1, Math.floor(width / (NARROWEST_EM * FONT[look])));
  let after = 0;
  for (const block of open) after += leastHeight(block, capacity, line);
  const perChar = measuredHeightPerChar(root);
  const typical = Math.max(1, Math.floor(width / (TYPICAL_EM * FONT[look])));
  for (let g = groups.length - 1; g >= Math.max(0, fresh - 1); g--) {
    const group = groups[g];
    // What is after a group only grows towards the start: once far, all before are too.
    if (!fast || after <= screen) {
      out.below.set(group, after);
      for (const block of group) after += leastHeight(block, capacity, line);
      continue;
    }
    let height = 0;
    for (const { text } of group) height += perChar !== null ? text.length * perChar : Math.ceil(text.length / typical) * line + MARGINS[look];
    out.far.set(group, Math.round(height));
  }
  return out;
}
