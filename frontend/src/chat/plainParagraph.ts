// A block that is one line of plain words and numbers renders as that line in a
// paragraph, whatever else the markdown parser would do: knowing such blocks spares the
// parser, which reads a few megabytes a second, most of a long plain reply and the
// growing last block that a streaming reply renders again with every update.

// Letters, digits, spaces and punctuation that start no markdown or GFM construct
// (no emphasis, code, link, escape, entity, HTML, table, list or heading mark), on one
// line that does not start with a space.
const PLAIN = /^[A-Za-z0-9][A-Za-z0-9 .,;?'"]*$/;
// What such a line can still start: an ordered list item ("1. "), a GFM "www." link.
const ORDERED_ITEM = /^\d{1,9}\.( |$)/;
const WWW_LINK = /www\./i;

/**
 * Where `block` ends without its trailing spaces and line breaks. Found from the end: a
 * pattern anchored there tries every run of spaces to its end, in time that grows with
 * the square of the run's length, and a deeply nested list's lines are thousands of
 * spaces of indentation each.
 */
export function endBeforeBlanks(block: string): number {
  let end = block.length;
  while (end > 0 && (block.charCodeAt(end - 1) === 32 || block.charCodeAt(end - 1) === 10)) end--;
  return end;
}

/** Whether `text`, one line, is plain words and numbers that start no markdown construct. */
export function isPlainLine(text: string): boolean {
  return PLAIN.test(text) && !ORDERED_ITEM.test(text) && !WWW_LINK.test(text);
}

/** The text that `block` shows as a paragraph of its own when it is plain text, else null. */
export function plainParagraph(block: string): string | null {
  // A paragraph's trailing spaces are not shown; the block's own line endings part it
  // from the next.
  const text = block.slice(0, endBeforeBlanks(block));
  return isPlainLine(text) ? text : null;
}
