import { describe, expect, it } from 'vitest';

import { LONGEST_BLOCK, LONGEST_TABLE_BLOCK, markdownBlocks, type Block } from './markdownBlocks';

const texts = (blocks: Block[]) => blocks.map((b) => b.text);

describe('markdownBlocks', () => {
  it.each<[string, string, string[]]>([
    ['paragraphs', 'a\n\nb\n\n\nc', ['a\n\n', 'b\n\n\n', 'c']],
    ['blank lines inside fenced code', '```\na\n\nb\n```\n\nc', ['```\na\n\nb\n```\n\n', 'c']],
    ['a fence closes only with its own mark, at least as long', '~~~~\n```\n\n~~~\nx\n~~~~\n\ny', ['~~~~\n```\n\n~~~\nx\n~~~~\n\n', 'y']],
    ['an unclosed fence runs to the end', '```\na\n\nb', ['```\na\n\nb']],
    ['indented lines continue the block before', '- a\n\n  more\n\n      code\n\nb', ['- a\n\n  more\n\n      code\n\n', 'b']],
    ['CR LF line ends', 'a\r\n\r\nb', ['a\r\n\r\n', 'b']],
    ['indented code ends before the first line indented less', '    code\n\n  \t more\n   - level 0\n    - level 1\n', ['    code\n\n  \t more\n', '   - level 0\n    - level 1\n']],
    ['indented code goes on where a line break is no line end to the parser', '    a\rb\nc\n', ['    a\rb\nc\n']],
  ])('%s', (_name, text, blocks) => {
    expect(texts(markdownBlocks(text))).toEqual(blocks);
    expect(markdownBlocks(text).every((b) => b.lead === '')).toBe(true);
  });

  const words = (n: number) => 'plain words of a reply '.repeat(Math.ceil(n / 23)).slice(0, n);
  const header = '| when | level | what |\n|---|:-:|---|\n';
  const rows = (n: number) => Array.from({ length: n }, (_, i) => `| 2026-12-19 07:00:${i % 60} | INFO | row ${i} \\| of many |\n`).join('');
  const code = (n: number) => Array.from({ length: n }, (_, i) => `${i}: const line = ${i};\n`).join('');
  const deep = (n: number, levels: number) => Array.from({ length: n }, (_, i) => `${' '.repeat(2 * (i % levels))}- level ${i % levels}\n`).join('');
  const staircase = (n: number) => Array.from({ length: n }, (_, k) => `${' '.repeat(2 * k)}- item ${k}\n`).join('');
  it.each<[string, string, (blocks: Block[]) => void]>([
    ['one endless line of words goes in pieces that end after a space and start with a letter', words(5 * LONGEST_BLOCK), (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(5);
      for (const b of blocks.slice(0, -1)) expect(b.text).toMatch(/ $/);
      for (const b of blocks.slice(1)) expect(b.text).toMatch(/^[a-z]/);
    }],
    ['one endless word is cut at the allowance, never inside a surrogate pair', 'x'.repeat(LONGEST_BLOCK - 1) + '\u{1F600}'.repeat(LONGEST_BLOCK), (blocks) => {
      expect(blocks[0].text).toHaveLength(LONGEST_BLOCK - 1);
      for (const b of blocks) expect(/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(b.text)).toBe(false);
    }],
    ['many short lines without a blank one are cut before a line that starts with a letter', `${'a short line\n'.repeat(3 * LONGEST_BLOCK / 13)}`, (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(3);
      for (const b of blocks.slice(1)) expect(b.text.startsWith('a short line\n')).toBe(true);
    }],
    ['log lines are cut whatever they start with', '2026-12-19 07:00:00 INFO served a request from the cache\n'.repeat(3 * LONGEST_BLOCK / 56), (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(3);
      for (const b of blocks.slice(1)) expect(b.text.startsWith('2026-12-19 07:00:00 INFO')).toBe(true);
    }],
    ['list items are cut between items', `${'- item\n'.repeat(LONGEST_BLOCK / 4)}1. first\n${'2. next\n'.repeat(LONGEST_BLOCK / 4)}`, (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(3);
      for (const b of blocks.slice(1)) expect(b.text).toMatch(/^(- item|\d\. )/);
    }],
    ['a table is cut between rows, each block after the first repeating its header and delimiter rows', `${header}${rows(3000)}\nafter\n`, (blocks) => {
      const table = blocks.filter((b) => b.text !== 'after\n');
      expect(table.length).toBeGreaterThanOrEqual(3);
      expect(table[0]).toMatchObject({ lead: '' });
      expect(table[0].text.startsWith(header)).toBe(true);
      for (const b of table.slice(1)) {
        expect(b.lead).toBe(header);
        expect(b.text.length).toBeLessThan(LONGEST_TABLE_BLOCK + 100);
        expect(b.text).toMatch(/^\| 2026/);
      }
      expect(blocks.at(-1)).toEqual({ text: 'after\n', lead: '', midLine: false });
    }],
    ['fenced code is cut between lines, each block after the first opening the fence again', `\`\`\`ts\n${code(4000)}\`\`\`\n${'- item\n'.repeat(LONGEST_BLOCK / 8)}`, (blocks) => {
      const fenced = blocks.filter((b) => b.text.includes('const line'));
      expect(fenced.length).toBeGreaterThanOrEqual(3);
      for (const b of fenced.slice(1)) expect(b.lead).toBe('```ts\n');
      // The closing fence stays with code before it; the list after it is no code.
      expect(fenced.at(-1)!.text).toMatch(/;\n```\n/);
      expect(blocks.filter((b) => !b.text.includes('const line')).every((b) => b.lead === '')).toBe(true);
    }],
    ['deeply indented lines are cut at twice the allowance', staircase(400), (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(2);
      for (const b of blocks) expect(b.text.length).toBeLessThanOrEqual(2 * LONGEST_BLOCK + 800);
    }],
    ['a block that starts with indented code ends where the code does', deep(1000, 300), (blocks) => {
      // Each cycle of the levels starts again at the top, in a block of its own.
      expect(blocks.filter((b) => b.text.startsWith('- level 0\n'))).toHaveLength(4);
      for (const b of blocks.filter((b) => b.text.startsWith('    '))) expect(b.text).toMatch(/^(?: {4}.*\n)*$/);
    }],
    ['a heading\'s underline stays with its heading', 'Heading\n=======\n'.repeat(LONGEST_BLOCK / 4), (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(3);
      for (const b of blocks) expect(b.text.startsWith('Heading\n')).toBe(true);
    }],
    ['a table whose header is too long to repeat is cut as text', `| ${'a | '.repeat(2000)}\n|${'---|'.repeat(2000)}\n${'| x |\n'.repeat(LONGEST_BLOCK / 4)}`, (blocks) => {
      expect(blocks.length).toBeGreaterThanOrEqual(2);
      for (const b of blocks) expect(b.lead).toBe('');
    }],
  ])('a text past the longest block: %s', (_name, text, check) => {
    const blocks = markdownBlocks(text);
    expect(texts(blocks).join('')).toBe(text);
    for (const b of blocks) expect(b.text.length).toBeLessThanOrEqual(2 * LONGEST_BLOCK + 800);
    check(blocks);
    // A growing text, cut again only from its last block's start, gets the same cuts.
    let grown = markdownBlocks(text.slice(0, 1000));
    for (let at = 1000; at < text.length; at += 7777) {
      const last = grown.pop()!;
      grown = grown.concat(markdownBlocks(last.text + text.slice(at, at + 7777), last));
    }
    expect(grown).toEqual(blocks);
  });

  it('cuts a line of table cells or code too long for one block in pieces that keep the lead', () => {
    const cells = `${header}| ${'x | '.repeat(3 * LONGEST_BLOCK / 4)}\n| last | row | here |\n`;
    const table = markdownBlocks(cells);
    expect(texts(table).join('')).toBe(cells);
    expect(table.slice(1).map((b) => [b.lead, b.midLine])).toEqual([...Array(table.length - 2).fill([header, true]), [header, true]]);
    const fenced = `\`\`\`\n${'y'.repeat(3 * LONGEST_BLOCK)}\n\`\`\`\nafter\n`;
    const pieces = markdownBlocks(fenced);
    expect(pieces.map((b) => [b.lead, b.text.slice(0, 1)])).toEqual([['', '`'], ['```\n', 'y'], ['```\n', 'y'], ['', 'a']]);
    // The rest of a line that looks like a fence's mark is still part of that line.
    const marks = `${'x'.repeat(LONGEST_BLOCK)}\`\`\`\`\n${'z'.repeat(100)}\n`;
    expect(markdownBlocks(marks).map((b) => b.lead)).toEqual(['', '']);
    expect(markdownBlocks(marks.slice(LONGEST_BLOCK), { text: '', lead: '', midLine: true }).map((b) => b.lead)).toEqual(['']);
  });

  it('cuts random mixes of every kind of line the same, whole or grown piece by piece', () => {
    // A seeded generator: the same texts on every run.
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const kinds = [
      () => '\n',
      () => `${words(20 + random(200))}\n`,
      () => `${' '.repeat(random(12))}- item\n`,
      () => `${random(99)}. item\n`,
      () => `${'> '.repeat(1 + random(5))}quote\n`,
      () => '```ts\n',
      () => '~~~~\n',
      () => '    code\n',
      () => header,
      () => rows(1 + random(40)),
      () => '| a | b |\n',
      () => '|---|---|\n',
      () => '=====\n',
      () => '2026-12-19 07:00:00 INFO x\n',
      () => `${'x'.repeat(LONGEST_BLOCK + random(LONGEST_BLOCK))}\n`,
      () => `${' '.repeat(random(3000))}- deep\n`,
    ];
    for (let t = 0; t < 12; t++) {
      let text = '';
      while (text.length < 6 * LONGEST_BLOCK) text += kinds[random(kinds.length)]().repeat(1 + random(20));
      const blocks = markdownBlocks(text);
      expect(texts(blocks).join('')).toBe(text);
      let grown = markdownBlocks(text.slice(0, 500));
      for (let at = 500; at < text.length; ) {
        const step = 1 + random(20000);
        const last = grown.pop()!;
        grown = grown.concat(markdownBlocks(last.text + text.slice(at, at + step), last));
        at += step;
      }
      expect(grown).toEqual(blocks);
    }
  });
});
