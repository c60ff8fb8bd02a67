import { act } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { render } from '../lib/testRender';
import { LONGEST_TABLE_BLOCK } from './markdownBlocks';
import { MarkdownView } from './MarkdownView';
import { bothWays, type PlainPath } from './testPlainPath';

// Whether the plain path is taken, and how many blocks took it.
const plain = vi.hoisted((): PlainPath => ({ on: true, taken: 0 }));
vi.mock('./plainTable', async (actual) => {
  const module = await actual<typeof import('./plainTable')>();
  const { switched } = await import('./testPlainPath');
  return { ...module, plainTable: switched(plain, module.plainTable) };
});

// The body cells drawn, counted.
const drawn = vi.hoisted(() => ({ cells: 0 }));
vi.mock('./markdownElements', async (actual) => {
  const module = await actual<typeof import('./markdownElements')>();
  const { countingRenders } = await import('./testPlainPath');
  const counted = (map: typeof module.FULL) => countingRenders(map, 'td', () => drawn.cells++);
  return { ...module, FULL: counted(module.FULL), COMPACT: counted(module.COMPACT) };
});

const rows = (n: number, row: (i: number) => string) => Array.from({ length: n }, (_, i) => `${row(i)}\n`).join('');
const long = (n: number) => Math.ceil((3 * LONGEST_TABLE_BLOCK) / n);

describe('plain tables', () => {
  it.each<[string, string]>([
    ['with pipes at both ends', `| a | b | c |\n|---|---|---|\n${rows(long(30), (i) => `| row ${i} | x y | 1.5 |`)}`],
    ['without the closing pipe, aligned, spaced', `| a | b |\n|:-:|--:|\n${rows(long(30), (i) => `| row ${i}   two |  x`)}\n\nAfter.\n`],
    ['with rows short of cells, over in cells, empty cells', `| a | b | c |\n|---|---|---|\n${rows(long(30), (i) => [`| ${i} |`, `| ${i} | | |`, `| ${i} | b | c | d | e |`][i % 3])}`],
    ['with a last row cut short and blank lines', `| a | b |\n|---|---|\n${rows(long(20), (i) => `| ${i} | "q" |`)}\n\n\n| 9 | 9`],
    ['short enough for one block', `| a | b |\n| --- | :-- |\n${rows(5, (i) => `| ${i} | b |`)}`],
    ['with markdown in some cells', `| a | b |\n|---|---|\n${rows(long(10), (i) => (i % 1000 === 500 ? `| *${i}* | b |` : i % 1000 === 900 ? `| ${i} | www.x.org |` : `| ${i} | b |`))}`],
  ])('render a table %s as the parser does', (_name, text) => {
    for (const compact of [false, true]) {
      const { fast, parsed, taken } = bothWays(plain, <MarkdownView text={text} compact={compact} />);
      expect(taken).toBeGreaterThan(0);
      expect(fast).toBe(parsed);
    }
  });

  it.each<[string, string]>([
    ['a delimiter row of other cells', `| a | b |\n| --- |\n| 1 | 2 |\n`],
    ['a header row after a line of text', `Text\n| a | b |\n| --- | --- |\n| 1 | 2 |\n`],
    ['a header row without its leading pipe', `a | b |\n| --- | --- |\n| 1 | 2 |\n`],
    ['a header and delimiter row only', `| a | b |\n| --- | --- |\n`],
  ])('leave %s to the parser', (_name, text) => {
    const { fast, parsed, taken } = bothWays(plain, <MarkdownView text={text} />);
    expect(taken).toBe(0);
    expect(fast).toBe(parsed);
  });

  it('draws only the rows an update adds or changes while a long table streams', async () => {
    const head = `| ${Array.from({ length: 20 }, (_, c) => `col ${c}`).join(' | ')} |\n|${' --- |'.repeat(20)}\n`;
    const row = (i: number) => `| ${Array.from({ length: 20 }, (_, c) => `r${i}c${c}`).join(' | ')} |`;
    plain.on = true;
    let text = head + rows(Math.ceil((2.5 * LONGEST_TABLE_BLOCK) / row(0).length), row);
    const view = await render(<MarkdownView text={text} />);
    try {
      let n = 10000;
      // A whole row, then one cut inside its line and the rest of it.
      for (const added of [`${row(n++)}\n`, row(n).slice(0, 40), `${row(n++).slice(40)}\n`, `${row(n++)}\n`]) {
        text += added;
        drawn.cells = 0;
        await act(async () => view.root.render(<MarkdownView text={text} />));
        expect(drawn.cells).toBeLessThanOrEqual(20);
      }
      expect(view.container.innerHTML).toBe(renderToStaticMarkup(<MarkdownView text={text} />));
    } finally {
      await view.unmount();
    }
  });
});
