// A long markdown text as consecutive blocks, each parsed and rendered on its own: a
// streamed reply then parses again only its growing last block, and the transcript
// can keep the blocks far from the reader as empty boxes. Pure, no React.

/**
 * A block grows to about this much text at most. A model may write megabytes without a
 * blank line (one chunk of 8 MiB, one endless line, a log, a table of thousands of
 * rows): as one block, all of it would be parsed and laid out at once, for seconds,
 * and again with every chunk while it grows.
 */
export const LONGEST_BLOCK = 32768;
/** A block without a line that is not indented to start one is cut before any line at twice that. */
const HARD_LIMIT = 2 * LONGEST_BLOCK;
/**
 * A table goes in blocks of about this much text: a streaming table renders and lays out
 * its whole last block again with each update (its columns are sized by all its rows),
 * and its short cells cost far more each than the same text in a paragraph.
 */
export const LONGEST_TABLE_BLOCK = LONGEST_BLOCK / 4;
/** A table's header rows longer than this are not repeated in every block of the table. */
const LONGEST_LEAD = LONGEST_BLOCK / 8;

export interface Block {
  /** The block's own part of the text: the blocks' texts put together give the whole text. */
  text: string;
  /**
   * What the block continues, put before its text when it is rendered alone: the header
   * row and delimiter row of the table it is cut from (the reader sees the header
   * again), or the opening line of the fenced code it is cut from. Empty for most.
   */
  lead: string;
  /** The block starts inside a line that was too long for one block. */
  midLine: boolean;
}

/** Whether the block continues a table: a table's lead is its header and delimiter rows, a fence's one line. */
export const continuesTable = ({ lead }: Block) => lead !== '' && lead.indexOf('\n') !== lead.length - 1;

const LETTER = /[A-Za-z]/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CLOSING_FENCE = /^ {0,3}(`{3,}|~{3,})\s*$/;
// A setext heading's underline: cutting before it would turn the heading into a paragraph.
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
// Four columns of indentation start indented code at the start of a block.
const INDENTED = /^(?: {0,3}\t| {4})/;
// A line the parser takes for blank: spaces and tabs only (a CR ends a CR LF line).
const BLANK = /^[ \t]*\r?$/;
// A table's delimiter row (`| --- | :-: |`), which turns the line above it into a header.
const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
// Lines that end a table's body instead of being one of its rows: a blank line, indented
// code, a list item, a heading, a quote, a fence, HTML or a thematic break.
const TABLE_END =
  /^(?:[ \t]*$| {0,3}\t| {4}| {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)| {0,3}(?:#{1,6}(?:[ \t]|$)|>|```|~~~|<)| {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$)/;

/** The cells of a table row: its pipes that no backslash escapes, less one at either end. */
function cellCount(line: string): number {
  const row = line.trim();
  let pipes = 0;
  for (let i = 0; i < row.length; i++) {
    if (row[i] === '\\') i++;
    else if (row[i] === '|') pipes++;
  }
  if (row.startsWith('|')) pipes--;
  if (row.length > 1 && row.endsWith('|') && !row.endsWith('\\|')) pipes--;
  return pipes + 1;
}

/** Whether `line` is the delimiter row that makes a table of the header row `header`. */
const delimits = (header: string, line: string) => /[|:]/.test(line) && DELIMITER_ROW.test(line) && cellCount(header) === cellCount(line);

/**
 * The header and delimiter rows of the table that a block continues (its lead) or that
 * it is from its first line (a header row that starts with a pipe); null for any other.
 */
export function tableHead(block: Block): string | null {
  const { text, lead } = block;
  if (lead !== '') return continuesTable(block) ? lead : null;
  if (text[0] !== '|') return null;
  const first = text.indexOf('\n');
  if (first < 0) return null;
  const end = text.indexOf('\n', first + 1);
  if (!delimits(text.slice(0, first), text.slice(first + 1, end < 0 ? text.length : end))) return null;
  return text.slice(0, end < 0 ? text.length : end + 1);
}

/**
 * Where a line is cut whose text from `from` is longer than LONGEST_BLOCK: after the
 * last space that a letter follows in the second half of the allowance, else (one
 * endless word) at the allowance, never between the two halves of a surrogate pair.
 */
function cutInLine(text: string, from: number): number {
  const limit = from + LONGEST_BLOCK;
  for (let i = limit; i > limit - LONGEST_BLOCK / 2; i--) {
    if (text.charCodeAt(i - 1) === 32 && LETTER.test(text[i])) return i;
  }
  const high = text.charCodeAt(limit - 1);
  return high >= 0xd800 && high <= 0xdbff ? limit - 1 : limit;
}

/** The lead of a block cut from inside fenced code: the fence's opening line, or its mark alone when that line is long. */
function fenceLead(line: string, mark: string): string {
  return line.length <= LONGEST_LEAD ? `${line}\n` : `${/^ */.exec(line)![0]}${mark}\n`;
}

/**
 * The text cut into blocks. Cuts where cutting changes nothing the reader sees: at
 * blank lines outside fenced code, before a line that is not indented (an indented one
 * may continue a list item or a code block); in a block that starts with indented code,
 * before the first later line that is neither blank nor indented as code, where that
 * code ends (nothing continues indented code lazily). A block past LONGEST_BLOCK is also cut
 * before a line indented less than code is, whatever it starts with, unless it
 * underlines a heading; past twice that, before any line; inside a table past
 * LONGEST_TABLE_BLOCK, before a row, the next block repeating the table's header;
 * inside fenced code, before a line of code, the next block reopening the fence. A
 * line longer than the allowance is cut between words. Where a cut parts what belongs
 * together, the reader sees a paragraph break, or a list or quote starting again.
 *
 * `from` is the block the text starts with, when it continues a longer one (its text
 * is not read). Each cut depends only on the text from its block's start and on that
 * block's lead, so a growing text cut again from its last block's start, with that
 * block, gets the cuts the whole text gets.
 */
export function markdownBlocks(text: string, from?: Block): Block[] {
  const blocks: Block[] = [];
  const lead = from?.lead ?? '';
  let start = 0;
  let blockLead = lead;
  let midLine = from?.midLine ?? false;
  // The rest of a line cut in pieces: what the line is was decided at its start.
  const restOfLine = midLine;
  // A lead of one line reopens a fence; one of two lines is a table's header.
  const leadIsFence = lead !== '' && lead.indexOf('\n') === lead.length - 1;
  // The fence the text is in, with the lead of a block that starts inside it.
  let fence: string | null = leadIsFence ? (FENCE.exec(lead)?.[1] ?? null) : null;
  let inFence = leadIsFence ? lead : '';
  // The lead of a block that starts inside the table the text is in.
  let table: string | null = lead !== '' && !leadIsFence ? lead : null;
  let blank = false;
  // The block starts with indented code, and every line of it since that is not blank is
  // indented as code (a CR inside a line, which the parser takes for a line break, stops
  // the watch).
  let code = false;
  // The line before, while it may be a table's header row.
  let header = -1;
  const cut = (at: number, next: string, inLine = false) => {
    blocks.push({ text: text.slice(start, at), lead: blockLead, midLine });
    start = at;
    blockLead = next;
    midLine = inLine;
    code = false;
  };
  for (let at = 0; at < text.length; ) {
    const end = text.indexOf('\n', at);
    const next = end < 0 ? text.length : end + 1;
    const lineEnd = end < 0 ? text.length : end;
    const line = text.slice(at, lineEnd);
    if (code && at > start && !INDENTED.test(line) && !BLANK.test(line)) cut(at, '');
    const size = at - start;
    if (at === 0 && restOfLine) {
      blank = false;
    } else if (fence !== null) {
      const close = CLOSING_FENCE.exec(line)?.[1];
      if (close && close[0] === fence[0] && close.length >= fence.length) fence = null;
      else if (at > start && size >= LONGEST_BLOCK) cut(at, inFence);
    } else if (line.trim() === '') {
      blank = true;
      table = null;
      header = -1;
    } else {
      if (table !== null && TABLE_END.test(line)) table = null;
      const opensTable =
        table === null && header >= 0 && delimits(text.slice(header, at), line);
      if (at > start && !opensTable) {
        if (blank && !/^\s/.test(line)) cut(at, '');
        else if (table !== null && size >= LONGEST_TABLE_BLOCK) cut(at, table);
        else if (size >= HARD_LIMIT || (size >= LONGEST_BLOCK && !INDENTED.test(line) && !UNDERLINE.test(line))) cut(at, '');
      }
      blank = false;
      if (opensTable) {
        const rows = text.slice(header, next) + (end < 0 ? '\n' : '');
        table = rows.length <= LONGEST_LEAD ? rows : null;
        header = -1;
      } else {
        header = table === null && line.length <= LONGEST_LEAD && !INDENTED.test(line) ? at : -1;
      }
      // A fence whose mark is too long to repeat is taken for text.
      const mark = FENCE.exec(line)?.[1];
      if (mark && mark.length < LONGEST_LEAD) {
        fence = mark;
        inFence = fenceLead(line, mark);
        header = -1;
      }
    }
    if (at === start) {
      code = !midLine && blockLead === '' && fence === null && table === null && INDENTED.test(line) && line.trim() !== '';
    }
    if (code && line.indexOf('\r') >= 0 && line.indexOf('\r') < line.length - 1) code = false;
    // A line longer than the allowance goes in pieces of its own length.
    while (lineEnd - Math.max(start, at) > LONGEST_BLOCK) cut(cutInLine(text, Math.max(start, at)), fence !== null ? inFence : (table ?? ''), true);
    at = next;
  }
  blocks.push({ text: text.slice(start), lead: blockLead, midLine });
  return blocks;
}
