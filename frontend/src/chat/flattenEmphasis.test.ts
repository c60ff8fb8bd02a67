import { describe, expect, it } from 'vitest';

import { threadCpuMs } from '../lib/testCpu';
import { flattenEmphasis, MAX_EMPHASIS } from './flattenEmphasis';
import { nestedEmphasis as nested } from './testMarkdown';

// The text as it shows: the escapes put before delimiters dropped.
const shown = (text: string) => text.replace(/\\([*_~])/g, '$1');
describe('flattenEmphasis', () => {
  it.each<[string, string]>([
    ['ordinary emphasis', '*a* and _b_, **c**, ~~d~~, ***e*** and *a **b _c_ b** a* in a `*code*` span'],
    ['emphasis nested to the limit', nested(['*', '_'], MAX_EMPHASIS)],
    ['deep openers inside fenced code', `\`\`\`\n${nested(['*', '_'], 100)}\n\`\`\`\n`],
    ['deep openers inside a code span', `\`${nested(['*', '_'], 100)}\``],
    ['stray delimiters that open nothing', `${'a * b _ c ~~~ '.repeat(100)}\n\n${'*'.repeat(3)}\n`],
    ['escaped delimiters', '\\*a '.repeat(200)],
    ['openers in paragraphs of their own', `${'*a\n\n'.repeat(200)}`],
  ])('leaves %s as it is', (_name, text) => {
    expect(flattenEmphasis(text)).toBe(text);
  });

  it.each<[string, string[]]>([
    ['stars and underscores in turn', ['*', '_']],
    ['strong emphasis and strike-through', ['**', '~~']],
    ['every kind, with code spans', ['*', '_', '**', '~~', '~', '`']],
    ['runs of three', ['***']],
  ])('keeps every character of %s nested 2,000 deep, and the outermost levels', (_name, marks) => {
    const text = nested(marks, 2000);
    const flat = flattenEmphasis(text);
    expect(flat).not.toBe(text);
    expect(shown(flat)).toBe(text);
    expect(flat.startsWith(text.slice(0, 20))).toBe(true);
  });

  it('only escapes delimiters in any mix of markdown, and what it gives back it leaves as it is', () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['*', '**', '_', '~', '~~', '***', '`', '``', '\\', 'a', ' ', '\n', '\n\n', '```\n', '~~~\n', '> ', '- ', '1. ', '|', '(', '.'];
    for (let t = 0; t < 50; t++) {
      let text = '';
      while (text.length < 4000) text += pieces[random(pieces.length)].repeat(1 + random(3)) + 'a '.repeat(random(2));
      const flat = flattenEmphasis(text, 4);
      expect(flat.replace(/\\/g, '')).toBe(text.replace(/\\/g, ''));
      expect(flattenEmphasis(flat, 4)).toBe(flat);
    }
  });

  it('reads megabytes of nested emphasis in linear time', () => {
    const text = nested(['*', '_', '**', '~~', '`'], 1 << 18);
    const before = threadCpuMs();
    const flat = flattenEmphasis(text);
    const used = threadCpuMs() - before;
    expect(shown(flat)).toBe(text);
    // Quadratic work on these 2.6 MB would take minutes.
    expect(used).toBeLessThan(5000);
  });
});
