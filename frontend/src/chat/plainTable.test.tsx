import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { LONGEST_TABLE_BLOCK } from './markdownBlocks';
import { MarkdownView } from './MarkdownView';

// Whether the plain path is taken, and how many blocks took it.
const plain = vi.hoisted(() => ({ on: true, taken: 0 }));
vi.mock('./plainTable', async (actual) => {
  const module = await actual<typeof import('./plainTable')>();
  return {
    ...module,
    plainTable: (lead: string, text: string) => {
      const table = plain.on ? module.plainTable(lead, text) : null;
      if (table) plain.taken++;
      return table;
    },
  };
});

/** `text` rendered with plain tables drawn without the parser, and with the parser. */
function bothWays(text: string, compact = false) {
  plain.on = true;
  plain.taken = 0;
  const fast = renderToStaticMarkup(<MarkdownView text={text} compact={compact} />);
  const taken = plain.taken;
  plain.on = false;
  const parsed = renderToStaticMarkup(<MarkdownView text={text} compact={compact} />);
  return { fast, parsed, taken };
}

const rows = (n: number, row: (i: number) => string) => Array.from({ length: n }, (_, i) => `${row(i)}\n`).join('');
const long = (n: number) => Math.ceil((3 * LONGEST_TABLE_BLOCK) / n);

describe('plain tables', () => {
  it.each<[string, string]>([
    ['with pipes at both ends', `| a | b | c |\n|---|---|---|\n${rows(long(30), (i) => `| row ${i} | x y | 1.5 |`)}`],
    ['without the closing pipe, aligned, spaced', `| a | b |\n|:-:|--:|\n${rows(long(30), (i) => `| row ${i}   two |  x`)}\n\nAfter.\n`],
    ['with rows short of cells, over in cells, empty cells', `| a | b | c |\n|---|---|---|\n${rows(long(30), (i) => [`| ${i} |`, `| ${i} | | |`, `| ${i} | b | c | d | e |`][i % 3])}`],
    ['with a last row cut short and blank lines', `| a | b |\n|---|---|\n${rows(long(20), (i) => `| ${i} | "q" |`)}\n\n\n| 9 | 9`],
    ['with markdown in some cells', `| a | b |\n|---|---|\n${rows(long(10), (i) => (i % 1000 === 500 ? `| *${i}* | b |` : i % 1000 === 900 ? `| ${i} | www.x.org |` : `| ${i} | b |`))}`],
  ])('render a table %s as the parser does', (_name, text) => {
    for (const compact of [false, true]) {
      const { fast, parsed, taken } = bothWays(text, compact);
      expect(taken).toBeGreaterThan(0);
      expect(fast).toBe(parsed);
    }
  });
});
