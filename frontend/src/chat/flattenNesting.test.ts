import { describe, expect, it } from 'vitest';

import { flattenNesting, MAX_NESTING } from './flattenNesting';

// A list indented a step further on each line: item k is nested k levels deep.
const staircase = (n: number, step = 2) => Array.from({ length: n }, (_, k) => `${' '.repeat(step * k)}- item ${k}`).join('\n');

describe('flattenNesting', () => {
  it.each<[string, string]>([
    ['quotes and lists at the limit', `${'> '.repeat(MAX_NESTING)}deep\n\n${staircase(MAX_NESTING)}\n\n${'- '.repeat(MAX_NESTING)}x`],
    ['deep marks inside fenced code', `\`\`\`\n${'> '.repeat(100)}code\n${'- '.repeat(100)}code\n\`\`\``],
    ['indented code and deeply indented text outside any list', `${' '.repeat(400)}code\n\n${'\t'.repeat(100)}x`],
    ['a thematic break of many dashes', '- '.repeat(100)],
    ['ordinary markdown', '# Title\n\n> a quote\n> > inside\n\n1. one\n   - two\n     > three\n\n| a | b |\n|---|---|\n| > | - |'],
  ])('leaves %s as it is', (_name, text) => {
    expect(flattenNesting(text)).toBe(text);
  });

  it.each<[string, string, string]>([
    ['a line of quotes', `${'> '.repeat(20000)}x`, `${'> '.repeat(MAX_NESTING)}x`],
    ['quotes without spaces', `${'>'.repeat(5000)} x`, `${'>'.repeat(MAX_NESTING)} x`],
    ['a line of list items', `${'- '.repeat(5000)}x`, `${'- '.repeat(MAX_NESTING)}x`],
    ['quotes and numbered items in turn', `${'> 1. '.repeat(100)}x`, `${'> 1. '.repeat(MAX_NESTING / 2)}x`],
    ['the deep lines of a quote, lazy lines included', `${'> '.repeat(40)}a\n${'> '.repeat(40)}b\nc\n${'> '.repeat(3)}d`,
      `${'> '.repeat(MAX_NESTING)}a\n${'> '.repeat(MAX_NESTING)}b\nc\n${'> '.repeat(3)}d`],
  ])('flattens %s to the deepest level kept', (_name, text, flat) => {
    expect(flattenNesting(text)).toBe(flat);
  });

  it('puts the items of a list nested past the limit side by side at the deepest level, with their text', () => {
    const text = `${staircase(200)}\n${' '.repeat(400)}more of the last item\n\n- back at the top`;
    const lines = flattenNesting(text).split('\n');
    const indent = 2 * (MAX_NESTING - 1);
    for (let k = 0; k < 200; k++) expect(lines[k]).toBe(`${' '.repeat(Math.min(2 * k, indent))}- item ${k}`);
    expect(lines[200]).toBe(`${' '.repeat(indent + 2)}more of the last item`);
    expect(lines.slice(201)).toEqual(['', '- back at the top']);
    // Four spaces a step, and a fenced block inside the deepest item, keep their shape.
    const wide = flattenNesting(`${staircase(50, 4)}\n${' '.repeat(200)}\`\`\`\n${' '.repeat(200)}  code\n${' '.repeat(200)}\`\`\``).split('\n');
    expect(wide.slice(-4)).toEqual([`${' '.repeat(4 * (MAX_NESTING - 1))}- item 49`, ...['```', '  code', '```'].map((l) => `${' '.repeat(4 * MAX_NESTING)}${l}`)]);
  });

  it('reads megabytes of nesting in linear time', () => {
    // Each of these cost the parser seconds to minutes; quadratic work here would too.
    const texts = [`${'- '.repeat(1 << 19)}x\n`.repeat(2), `${'> '.repeat(1 << 19)}\n`.repeat(2) + '\n'.repeat(1 << 20), staircase(1500)];
    for (const text of texts) expect(flattenNesting(text).length).toBeLessThan(text.length);
  });
});
