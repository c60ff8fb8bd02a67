import { renderToStaticMarkup } from 'react-dom/server';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { describe, expect, it, vi } from 'vitest';

import { threadCpuMs } from '../lib/testCpu';
import { LONGEST_BLOCK, markdownBlocks } from './markdownBlocks';
import { FULL } from './markdownElements';
import { MarkdownView } from './MarkdownView';
import { nestedEmphasis } from './testMarkdown';
import { bothWays, type PlainPath } from './testPlainPath';

// Whether the plain paths are taken, and how many blocks took them.
const plain = vi.hoisted((): PlainPath => ({ on: true, taken: 0 }));
const list = vi.hoisted((): PlainPath => ({ on: true, taken: 0 }));
vi.mock('./plainCode', async (actual) => {
  const module = await actual<typeof import('./plainCode')>();
  const { switched } = await import('./testPlainPath');
  return { ...module, plainCode: switched(plain, module.plainCode) };
});
vi.mock('./plainList', async (actual) => {
  const module = await actual<typeof import('./plainList')>();
  const { switched } = await import('./testPlainPath');
  return { ...module, plainList: switched(list, module.plainList) };
});

const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => `${line(i)}\n`).join('');
// A model's list a thousand levels deep, again and again: each level's item indented a step further.
const deep = (n: number) => lines(n, (i) => `${' '.repeat(2 * (i % 1000))}- level ${i % 1000}`);

describe('plain code', () => {
  it.each<[string, string]>([
    ['of a list nested hundreds of levels deep, cut from its first block', markdownBlocks(deep(1000))[1].text],
    ['with blank lines inside and at the end', '    a *b* <c> &amp;\n\n      d\n    e`\n\n\n'],
    ['with lines of spaces only, inside and at the end', '\n      \n    a\n  \n      \n    b\n          \n    \n   \n'],
    ['indented thousands of spaces', lines(20, (i) => `${' '.repeat(4000 + i)}- x ${i}`)],
    ['with emphasis nested past the deepest level kept', `    ${nestedEmphasis(['*', '_'], 40)}\n`],
  ])('renders a block of indented code %s as the parser does', (_name, text) => {
    for (const compact of [false, true]) {
      const { fast, parsed, taken } = bothWays(plain, <MarkdownView text={text} compact={compact} />);
      expect(taken).toBeGreaterThan(0);
      expect(fast).toBe(parsed);
    }
  });

  it.each<[string, string]>([
    ['a tab in the indentation', '    a\n  \tb\n'],
    ['a tab in a blank line', '    a\n    \t\n    b\n'],
    ['a line indented three spaces', '    a\n   b\n'],
    ['a first line indented less than code', '   a\n    b\n'],
    ['a CR', '    a\r\n    b\r\n'],
    ['blank lines only', '      \n\n'],
    ['fenced code around it, cut in blocks', `\`\`\`\n${lines(LONGEST_BLOCK / 4, (i) => `    ${i}`)}\`\`\`\n`],
  ])('leaves a block with %s to the parser', (_name, text) => {
    const { fast, parsed, taken } = bothWays(plain, <MarkdownView text={text} />);
    expect(taken).toBe(0);
    expect(fast).toBe(parsed);
  });

  it('renders random small blocks of indented and other lines as the parser does', () => {
    // A seeded generator: the same blocks on every run.
    let seed = 5;
    const random = (n: number) => {
      seed = (seed * 48271) % 2147483647;
      return seed % n;
    };
    const texts = ['a', '- b', '*x* _y_', '<b>&amp;', '```', '# h', '| a |', '\\*', ''];
    const indents = ['    ', '      ', '        ', '', '  ', '   ', '\t', '  \t', '    \t'];
    let taken = 0;
    for (let n = 0; n < 400; n++) {
      let text = '';
      for (let i = 1 + random(6); i > 0; i--) {
        // Mostly indented as code; now and then less, or by a tab, or with a CR.
        const indent = random(6) > 0 ? indents[random(3)] : indents[random(indents.length)];
        text += `${indent}${texts[random(texts.length)]}${random(20) === 0 ? '\r' : ''}${i > 1 || random(2) ? '\n' : ''}`;
      }
      const ways = bothWays(plain, <MarkdownView text={text} compact={n % 2 === 1} />);
      expect(ways.fast, JSON.stringify(text)).toBe(ways.parsed);
      taken += ways.taken;
    }
    expect(taken).toBeGreaterThan(100);
  });

  it('starts a block with the list after indented code, which renders as the whole text does', () => {
    const text = `${lines(12, (i) => `${' '.repeat(2 * (988 + i))}- level ${988 + i}`)}${lines(20, (i) => `${' '.repeat(2 * i)}- level ${i}`)}`;
    const blocks = markdownBlocks(text);
    expect(blocks.map((b) => b.text.trimStart().slice(0, 9))).toEqual(['- level 9', '- level 0']);
    const view = renderToStaticMarkup(<MarkdownView text={text} />);
    const whole = renderToStaticMarkup(
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={FULL}>
        {text}
      </ReactMarkdown>,
    );
    expect(view.replace(/^<div[^>]*>|<\/div>$/g, '')).toBe(whole);
  });

  it('renders megabytes of a list a thousand levels deep with every block on a plain path, in bounded time', () => {
    const text = deep(4000);
    expect(text.length).toBeGreaterThan(4_000_000);
    plain.taken = 0;
    list.taken = 0;
    const before = threadCpuMs();
    renderToStaticMarkup(<MarkdownView text={text} />);
    // The parser takes seconds over it.
    expect(threadCpuMs() - before).toBeLessThan(1000);
    expect(plain.taken + list.taken).toBe(markdownBlocks(text).length);
  });
});
