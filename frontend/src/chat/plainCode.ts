// A block that is one indented code block renders as its code, whatever else the
// markdown parser would do: a streaming list nested thousands of levels deep is cut in
// blocks that each start with a line of hundreds of spaces, indented code to the
// parser, which takes tens of milliseconds over such a block of mostly spaces, again
// with every update while it is the last one. Pure, no React.

const SPACE = 32;
const TAB = 9;
const NEWLINE = 10;

/**
 * The code that `block` (as the parser is given it, with no lead) shows when it is one
 * indented code block: every line not blank is indented four spaces or more, and no
 * line's indentation holds a tab. Each line shows less its first four columns, a blank
 * one inside the code what it has past them; blank lines at the start are not code, nor
 * are those at the end but the ones indented four spaces or more. The code ends in a
 * line break, as the parser gives it. Else null, as it is for a block that holds a CR
 * or a NUL, which the parser reads otherwise. Runs in time linear in the block.
 */
export function plainCode(block: string): string | null {
  if (block.includes('\r') || block.includes('\0')) return null;
  const lines: string[] = [];
  // The lines up to the last one the code holds.
  let kept = 0;
  for (let at = 0; at <= block.length; ) {
    const newline = block.indexOf('\n', at);
    const end = newline < 0 ? block.length : newline;
    let p = at;
    while (p < end && block.charCodeAt(p) === SPACE) p++;
    if (block.charCodeAt(p) === TAB) return null;
    const indent = p - at;
    if (p < end && indent < 4) return null;
    if (p < end || lines.length > 0) {
      lines.push(block.slice(Math.min(at + 4, end), end));
      if (p < end || indent >= 4) kept = lines.length;
    }
    if (newline < 0) break;
    at = newline + 1;
  }
  // A block of blank lines only.
  if (lines.length === 0) return null;
  const code = lines.slice(0, kept).join('\n');
  // The parser drops the line break before a last line that holds four spaces only.
  return code.charCodeAt(code.length - 1) === NEWLINE ? code : `${code}\n`;
}
