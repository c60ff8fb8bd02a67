// A block of a table cut in blocks, whose cells are all plain words and numbers, renders
// as its rows, whatever else the markdown parser would do: a streamed table renders its
// last block again with every update, and the parser's work on its thousands of short
// cells is most of that update's cost.

/** A table's cells: its header row's, then each body row's, as many as the header has. */
export interface PlainTable {
  head: string[];
  rows: string[][];
}

// Letters, digits, spaces and punctuation that start no inline markdown or GFM construct
// (no emphasis, code, link, escape, entity or HTML), and the pipes between cells.
const PLAIN_ROW = /^\|[A-Za-z0-9 .,;?'"|]*$/;
const WWW_LINK = /www\./i;

/** The trimmed cells of a row that starts with a pipe, less the pipe that may end it. */
function cellsOf(line: string): string[] | null {
  let row = line.trimEnd();
  if (!PLAIN_ROW.test(row) || row.length < 2 || WWW_LINK.test(row)) return null;
  row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map((cell) => cell.trim());
}

/**
 * The table that a block continuing one shows (`lead` its header and delimiter rows, as
 * the block splitter gives it), when every row of it starts with a pipe and holds plain
 * cells only; else null. Rows with fewer cells than the header get empty ones, with more
 * lose the rest, as the parser does.
 */
export function plainTable(lead: string, text: string): PlainTable | null {
  const end = lead.indexOf('\n');
  if (end < 0 || end === lead.length - 1) return null;
  const head = cellsOf(lead.slice(0, end));
  if (!head) return null;
  const lines = text.replace(/\n[ \t\n]*$/, '').split('\n');
  const rows: string[][] = [];
  for (const line of lines) {
    const cells = cellsOf(line);
    if (!cells) return null;
    rows.push(Array.from(head, (_, i) => cells[i] ?? ''));
  }
  return { head, rows };
}
