// Emphasis, strong emphasis and strike-through nested deeper than MAX_EMPHASIS are
// neutralised: the delimiters that would open the levels past it are escaped, so they
// show as the characters they are. The markdown parser matches each closing delimiter
// by walking back over what it read of the paragraph, and the renderer recurses once
// per level, so a reply of thousands of nested openers ("*a _a *a _a …" and then the
// closers) froze the page for seconds. Pure, no React.

/** The most delimiter characters (each `*`, `_` or `~`) left open at once in a paragraph. */
export const MAX_EMPHASIS = 16;

const BACKSLASH = 92;
const BACKTICK = 96;

const isDelimiter = (c: string) => c === '*' || c === '_' || c === '~';
const WHITESPACE = /\s/u;
const PUNCTUATION = /[\p{P}\p{S}]/u;
// ASCII punctuation, which a backslash escapes.
const ESCAPABLE = /[!-/:-@[-`{-~]/;

/** An opening delimiter run the parser may still match. */
interface Opener {
  mark: string;
  /** Its characters not matched yet. */
  left: number;
  /** Its length as written, for the rule of three. */
  size: number;
  /** It may close as well as open. */
  both: boolean;
}

/**
 * Whether the run of `mark` from `start` to `end` of `text` can open and can close,
 * by the flanking rules: line ends count as white space; `_` does not work inside words.
 */
function flanking(text: string, start: number, end: number, mark: string): { open: boolean; close: boolean } {
  const before = start > 0 ? text[start - 1] : '\n';
  const after = end < text.length ? text[end] : '\n';
  const spaceBefore = WHITESPACE.test(before);
  const spaceAfter = WHITESPACE.test(after);
  const punctBefore = PUNCTUATION.test(before);
  const punctAfter = PUNCTUATION.test(after);
  const left = !spaceAfter && (!punctAfter || spaceBefore || punctBefore);
  const right = !spaceBefore && (!punctBefore || spaceAfter || punctAfter);
  if (mark === '_') return { open: left && (!right || punctBefore), close: right && (!left || punctAfter) };
  return { open: left, close: right };
}

/** The line's start past any quote marks, list markers and indentation: where a closing fence may stand. */
function contentStart(text: string, at: number, lineEnd: number): number {
  let p = at;
  for (;;) {
    while (p < lineEnd && (text[p] === ' ' || text[p] === '\t' || text[p] === '>')) p++;
    let q = p;
    if (text[q] === '-' || text[q] === '+' || text[q] === '*') q++;
    else {
      while (q < lineEnd && q - p < 9 && text.charCodeAt(q) >= 48 && text.charCodeAt(q) <= 57) q++;
      if (q === p || (text[q] !== '.' && text[q] !== ')')) return p;
      q++;
    }
    if (text[q] !== ' ' && text[q] !== '\t') return p;
    p = q;
  }
}

/**
 * Where a fence would stand on a line: past quote marks, then a list item's marker, each
 * with at most three columns of indentation (a deeper fence is text or indented code).
 * Inside a paragraph (`inParagraph`), only a bullet or "1." may start the item: no other
 * list item interrupts a paragraph.
 */
function fenceStart(text: string, at: number, lineEnd: number, inParagraph: boolean): number {
  let p = at;
  for (;;) {
    for (let s = 0; s < 3 && text[p] === ' '; s++) p++;
    if (text[p] !== '>') break;
    p++;
    if (text[p] === ' ') p++;
  }
  let q = p;
  if (text[q] === '-' || text[q] === '+' || text[q] === '*') q++;
  else if (!inParagraph) {
    while (q - p < 9 && text.charCodeAt(q) >= 48 && text.charCodeAt(q) <= 57) q++;
    q = q > p && (text[q] === '.' || text[q] === ')') ? q + 1 : p;
  } else if (text[q] === '1' && (text[q + 1] === '.' || text[q + 1] === ')')) q += 2;
  if (q > p && text[q] === ' ') {
    p = q + 1;
    for (let s = 0; s < 3 && p < lineEnd && text[p] === ' '; s++) p++;
  }
  return p;
}

/** The length of the run of the character at `at`. */
function runAt(text: string, at: number, end: number): number {
  let j = at;
  while (j < end && text[j] === text[at]) j++;
  return j - at;
}

/** Whether the line holds nothing but quote marks and white space. */
function blankLine(text: string, at: number, lineEnd: number): boolean {
  for (let p = at; p < lineEnd; p++) {
    const c = text[p];
    if (c !== ' ' && c !== '\t' && c !== '\r' && c !== '>') return false;
  }
  return true;
}

/**
 * `text` with every `*`, `_` and `~` delimiter run that would open emphasis past
 * MAX_EMPHASIS open delimiter characters escaped with a backslash. Text nested no
 * deeper is returned as it is. Fenced code and code spans are left alone, and a blank
 * line ends what is open. Runs in time linear in the text.
 *
 * Delimiters are matched as the markdown parser matches them (flanking, the rule of
 * three, strike-through runs of one or two tildes of equal length), closely enough
 * for the depth; nothing else of markdown is read.
 */
export function flattenEmphasis(text: string, max = MAX_EMPHASIS): string {
  // Most text holds no run of delimiters that could nest at all.
  if (!/[*_~]/.test(text)) return text;
  const pieces: string[] = [];
  let copied = 0;
  let fence: string | null = null;
  // The inline text since the last blank line or fence, not scanned yet.
  let from = 0;
  const scan = (start: number, end: number) => {
    for (const at of overflowingRuns(text, start, end, max)) {
      const run = at.end - at.start;
      pieces.push(text.slice(copied, at.start), `\\${text[at.start]}`.repeat(run));
      copied = at.end;
    }
  };
  for (let at = 0; at < text.length; ) {
    const newline = text.indexOf('\n', at);
    const lineEnd = newline < 0 ? text.length : newline;
    const next = newline < 0 ? text.length : newline + 1;
    if (fence !== null) {
      const start = contentStart(text, at, lineEnd);
      const mark = text[start] === fence[0] ? runAt(text, start, lineEnd) : 0;
      if (mark >= fence.length && text.slice(start + mark, lineEnd).trim() === '') {
        fence = null;
        from = next;
      }
    } else if (blankLine(text, at, lineEnd)) {
      scan(from, at);
      from = next;
    } else {
      // A fence opens a block of its own, and inside a paragraph only where it may end it.
      const start = fenceStart(text, at, lineEnd, from < at);
      const mark = text[start] === '`' || text[start] === '~' ? runAt(text, start, lineEnd) : 0;
      if (mark >= 3 && (text[start] === '~' || !text.slice(start + mark, lineEnd).includes('`'))) {
        scan(from, at);
        fence = text.slice(start, start + mark);
      }
    }
    at = next;
  }
  if (fence === null) scan(from, text.length);
  if (pieces.length === 0) return text;
  pieces.push(text.slice(copied));
  return pieces.join('');
}

/**
 * The delimiter runs between `start` and `end` (inline text of one paragraph or more)
 * that would open emphasis while `max` delimiter characters are already open.
 */
function overflowingRuns(text: string, start: number, end: number, max: number): { start: number; end: number }[] {
  const out: { start: number; end: number }[] = [];
  // Code spans: each backtick run and the next run of the same length after it.
  const ticks: { at: number; size: number }[] = [];
  for (let i = start; i < end; i++) {
    if (text.charCodeAt(i) !== BACKTICK) continue;
    let j = i;
    while (j < end && text.charCodeAt(j) === BACKTICK) j++;
    ticks.push({ at: i, size: j - i });
    i = j - 1;
  }
  const closer: number[] = new Array(ticks.length).fill(-1);
  const lastOfSize = new Map<number, number>();
  for (let k = ticks.length - 1; k >= 0; k--) {
    closer[k] = lastOfSize.get(ticks[k].size) ?? -1;
    lastOfSize.set(ticks[k].size, k);
  }
  const stack: Opener[] = [];
  let open = 0;
  // Once openers are escaped, the closers left unmatched are escaped as well: the parser
  // would look for their openers back through everything before them.
  let overflowed = false;
  let tick = 0;
  for (let i = start; i < end; ) {
    const code = text.charCodeAt(i);
    if (code === BACKSLASH && i + 1 < end && ESCAPABLE.test(text[i + 1])) {
      i += 2;
      continue;
    }
    if (code === BACKTICK) {
      while (tick < ticks.length && ticks[tick].at < i) tick++;
      if (tick >= ticks.length || ticks[tick].at !== i) {
        // The rest of a run whose first backtick is escaped.
        i += runAt(text, i, end);
        continue;
      }
      const k = closer[tick];
      if (k >= 0) {
        // The span's text is code, not emphasis.
        i = ticks[k].at + ticks[k].size;
        tick = k + 1;
      } else {
        i += ticks[tick].size;
        tick++;
      }
      continue;
    }
    const mark = text[i];
    if (!isDelimiter(mark)) {
      i++;
      continue;
    }
    const size = runAt(text, i, end);
    const j = i + size;
    // Tildes strike through in runs of one or two only.
    if (mark === '~' && size > 2) {
      i = j;
      continue;
    }
    const { open: opens, close: closes } = flanking(text, i, j, mark);
    let left = size;
    if (closes) {
      for (let s = stack.length - 1; s >= 0 && left > 0; s--) {
        const o = stack[s];
        if (o.mark !== mark) continue;
        if (mark === '~' ? o.size !== size : (o.both || opens) && (o.size + size) % 3 === 0 && (o.size % 3 !== 0 || size % 3 !== 0)) continue;
        // What is open between the two can match nothing any more.
        for (let t = stack.length - 1; t > s; t--) open -= stack[t].left;
        stack.length = s + 1;
        const used = mark === '~' ? o.left : Math.min(o.left, left);
        o.left -= used;
        open -= used;
        left -= used;
        if (o.left === 0) stack.pop();
        if (mark === '~') left = 0;
      }
    }
    if (opens && left > 0) {
      if (open + left > max) {
        out.push({ start: j - left, end: j });
        overflowed = true;
      } else {
        stack.push({ mark, left, size, both: closes });
        open += left;
      }
    } else if (left > 0 && overflowed) {
      out.push({ start: j - left, end: j });
    }
    i = j;
  }
  return out;
}
