// Block quotes and list items nested deeper than MAX_NESTING are flattened into the
// deepest level kept. The markdown parser's work on a line grows with the levels open
// there and the renderer recurses once per level, so a reply of thousands of levels
// (a line of 20,000 "> ", a list indented a step further on each of its lines) froze
// the page for seconds and then exhausted the stack. Pure, no React.

/** The deepest quotes and list items are shown. */
export const MAX_NESTING = 32;

const SPACE = 32;
const TAB = 9;
const CR = 13;
const GT = 62;

const isSpace = (code: number) => code === SPACE || code === TAB;
// What may follow a list item's marker: a space, a tab or the end of the line.
const endsMarker = (code: number) => code === SPACE || code === TAB || code === CR || code === 10 || Number.isNaN(code);
// A paragraph goes on lazily on a line that starts no quote or list item.
const CONTAINER_START = / {0,3}(?:>|[-*+](?:[ \t\r]|$)|\d{1,9}[.)](?:[ \t\r]|$))/my;
const FENCE = / {0,3}(`{3,}|~{3,})/y;
const CLOSING_FENCE = / {0,3}(`{3,}|~{3,})[ \t\r]*$/my;

const nextColumn = (column: number, code: number) => (code === TAB ? column + 4 - (column % 4) : column + 1);

/**
 * `text` with every line inside more than `max` quotes and list items rewritten to sit
 * inside `max` of them: the markers and indentation of the levels past the first
 * `max - 1` are dropped, up to those of the line's innermost level, so what the line
 * shows stays, at the deepest level kept. Lines at `max` levels or fewer are left as
 * they are; so is the text, when it has none deeper. Runs in time linear in the text.
 *
 * The levels are followed as the markdown parser opens and continues them (markers,
 * indentation, blank lines, lazy paragraph lines, fenced code), closely enough for the
 * depth; nothing else of markdown is read.
 */
export function flattenNesting(text: string, max = MAX_NESTING): string {
  // The open levels, outermost first: -1 for a quote, else the column where a list
  // item's content starts.
  const levels: number[] = [];
  // Where the open quotes stand in `levels`: a blank line ends the first of them.
  const quotes: number[] = [];
  // The line before was paragraph text, which a line may continue lazily.
  let paragraph = false;
  let fence: { mark: string; depth: number } | null = null;
  const pieces: string[] = [];
  let copied = 0;
  const close = (depth: number) => {
    levels.length = Math.min(levels.length, depth);
    while (quotes.length > 0 && quotes[quotes.length - 1] >= depth) quotes.pop();
  };

  for (let at = 0; at < text.length; ) {
    const newline = text.indexOf('\n', at);
    const lineEnd = newline < 0 ? text.length : newline;
    let first = at;
    while (first < lineEnd && (isSpace(text.charCodeAt(first)) || text.charCodeAt(first) === CR)) first++;
    const blank = first === lineEnd;
    // Whether the rest of the line from `p` is a thematic break of "-" or "*", which is
    // no list item; where one may start is found once a line.
    let dashes: { after: number; upTo: number } | undefined;
    let stars: { after: number; upTo: number } | undefined;
    const breakAt = (p: number, mark: number) => {
      const span = mark === 45 ? (dashes ??= thematicBreakSpan(text, at, lineEnd, mark)) : (stars ??= thematicBreakSpan(text, at, lineEnd, mark));
      return p > span.after && p <= span.upTo;
    };
    // Where each level's markers or indentation end on this line.
    const ends: number[] = [];
    let pos = at;
    let column = 0;

    // The open levels this line continues.
    let kept = 0;
    if (blank) {
      kept = quotes.length > 0 ? quotes[0] : levels.length;
    } else {
      for (; kept < levels.length; kept++) {
        let p = pos;
        let c = column;
        if (levels[kept] < 0) {
          while (c - column < 3 && text.charCodeAt(p) === SPACE) (p++, c++);
          if (text.charCodeAt(p) !== GT) break;
          p++;
          c++;
          if (isSpace(text.charCodeAt(p))) c = nextColumn(c, text.charCodeAt(p++));
        } else {
          while (c < levels[kept] && isSpace(text.charCodeAt(p))) c = nextColumn(c, text.charCodeAt(p++));
          if (c < levels[kept]) break;
        }
        pos = p;
        column = c;
        ends.push(pos);
      }
    }

    if (fence !== null && kept < fence.depth) fence = null;
    if (fence !== null) {
      CLOSING_FENCE.lastIndex = pos;
      const mark = CLOSING_FENCE.exec(text)?.[1];
      if (mark && mark[0] === fence.mark[0] && mark.length >= fence.mark.length) fence = null;
      paragraph = false;
    } else {
      CONTAINER_START.lastIndex = pos;
      const lazy = kept < levels.length && !blank && paragraph && !CONTAINER_START.test(text);
      if (!lazy) close(kept);
      // The levels this line opens.
      while (!lazy && !blank) {
        let p = pos;
        let c = column;
        while (c - column < 3 && text.charCodeAt(p) === SPACE) (p++, c++);
        const code = text.charCodeAt(p);
        if (code === GT) {
          p++;
          c++;
          if (isSpace(text.charCodeAt(p))) c = nextColumn(c, text.charCodeAt(p++));
          quotes.push(levels.length);
          levels.push(-1);
        } else {
          let marker = p;
          if (code === 45 || code === 42 || code === 43) {
            marker++;
            if (!endsMarker(text.charCodeAt(marker)) || (code !== 43 && breakAt(p, code))) break;
          } else {
            while (marker - p < 9 && text.charCodeAt(marker) >= 48 && text.charCodeAt(marker) <= 57) marker++;
            const dot = text.charCodeAt(marker);
            if (marker === p || (dot !== 46 && dot !== 41) || !endsMarker(text.charCodeAt(marker + 1))) break;
            marker++;
          }
          c += marker - p;
          p = marker;
          // The content starts after the spaces that follow the marker, or one column
          // after it when there are none, or five or more (then it is indented code).
          let q = p;
          let spaced = c;
          while (isSpace(text.charCodeAt(q)) && spaced - c < 5) spaced = nextColumn(spaced, text.charCodeAt(q++));
          const rest = q >= lineEnd || text.charCodeAt(q) === CR;
          if (spaced - c >= 5 || rest || spaced === c) {
            if (spaced > c) p++;
            c += 1;
          } else {
            p = q;
            c = spaced;
          }
          levels.push(c);
        }
        pos = p;
        column = c;
        ends.push(pos);
      }
      FENCE.lastIndex = pos;
      const mark = blank ? undefined : FENCE.exec(text)?.[1];
      if (mark) fence = { mark, depth: levels.length };
      paragraph = !blank && !mark;
    }

    if (ends.length > max) {
      pieces.push(text.slice(copied, ends[max - 2]));
      copied = ends[ends.length - 2];
    }
    at = newline < 0 ? text.length : newline + 1;
  }
  if (pieces.length === 0) return text;
  pieces.push(text.slice(copied));
  return pieces.join('');
}

/**
 * Where a thematic break of `mark` (the mark three times or more, and spaces) may start
 * on the line for its rest to be one: after `after` (the line's last other character)
 * and no later than `upTo` (the third mark from its end); `upTo` is -1 when there is none.
 */
function thematicBreakSpan(text: string, lineStart: number, lineEnd: number, mark: number): { after: number; upTo: number } {
  let marks = 0;
  let upTo = -1;
  let i = lineEnd - 1;
  for (; i >= lineStart; i--) {
    const code = text.charCodeAt(i);
    if (code === mark) {
      if (++marks === 3) upTo = i;
    } else if (!isSpace(code) && code !== CR) break;
  }
  return { after: i, upTo };
}
