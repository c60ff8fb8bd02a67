import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { threadCpuMs } from '../lib/testCpu';
import { markdownBlocks } from './markdownBlocks';
import { MarkdownView } from './MarkdownView';
import { plainParagraph } from './plainParagraph';

// Every text the markdown parser is given.
const parsed = vi.hoisted(() => [] as string[]);
vi.mock('react-markdown', async (actual) => {
  const module = await actual<typeof import('react-markdown')>();
  const Parsed = (props: Parameters<typeof module.default>[0]) => {
    parsed.push(String(props.children));
    return module.default(props);
  };
  return { ...module, default: Parsed };
});

/** What the parser makes of `text`, rendered as the chat renders one block. */
function parserHtml(text: string, compact = false) {
  parsed.length = 0;
  // A text whose start makes it no plain paragraph goes to the parser; the prefix is then cut off again.
  const html = renderToStaticMarkup(<MarkdownView text={`*x* ${text}`} compact={compact} />);
  expect(parsed).toEqual([`*x* ${text}`]);
  return html.replace('<em>x</em> ', '');
}

describe('plain paragraphs', () => {
  it.each([
    '1734567890123.456 1734567890123.789 ',
    '1734567890123.456 \n\n',
    "It's done, isn't it? Yes; \"quoted\" too.  ",
    'a  b',
    'x',
    '1234567890. ten digits make no list item',
  ])('%j shows as the parser would show it', (text) => {
    expect(plainParagraph(text)).not.toBeNull();
    for (const compact of [false, true]) {
      parsed.length = 0;
      const html = renderToStaticMarkup(<MarkdownView text={text} compact={compact} />);
      expect(parsed).toEqual([]);
      expect(html).toBe(parserHtml(text, compact));
    }
  });

  it.each([
    '1. first',
    '12. twelve',
    '2026.',
    'see www.x.org now',
    'a\nb',
    ' indented',
    'a *b*',
    'a_b_c',
    'a `b`',
    'a [b](c)',
    'a <b>',
    'a &amp; b',
    'a \\* b',
    'a ~~b~~',
    'a | b',
    'mail a@b.org',
    'see https://x.org',
    '# title',
    '- item',
    'café',
    '',
    '\n\n',
  ])('%j goes to the parser', (text) => {
    expect(plainParagraph(text)).toBeNull();
  });

  it('spare the parser a long plain reply, which it then reads only where markdown is', () => {
    const line = (i: number) => Array.from({ length: 50 }, (_, j) => `${1734567890000 + i * 50 + j}.123 `).join('');
    const text = Array.from({ length: 100 }, (_, i) => (i === 40 ? 'a **bold** one' : line(i))).join('\n\n');
    parsed.length = 0;
    const html = renderToStaticMarkup(<MarkdownView text={text} />);
    expect(parsed).toEqual(['a **bold** one\n\n']);
    expect(html.match(/<p /g)).toHaveLength(100);
    expect(html).toContain('<strong>bold</strong>');
  });

  it('tells the blocks of a list a thousand levels deep from plain ones in time linear in their text', () => {
    // Each level's item indented a step further: lines of up to 2,000 spaces, then the
    // item, one after the other. A streamed reply asks again of its last block with
    // every update.
    const text = Array.from({ length: 2000 }, (_, i) => `${' '.repeat(2 * (i % 1000))}- level ${i % 1000}\n`).join('');
    const blocks = markdownBlocks(text);
    expect(blocks.length).toBeGreaterThan(20);
    const before = threadCpuMs();
    for (const block of blocks) expect(plainParagraph(block.text)).toBeNull();
    // Read again from each run of spaces to its end, it took seconds.
    expect(threadCpuMs() - before).toBeLessThan(500);
  });
});
