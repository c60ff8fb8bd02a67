import { act } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

import { threadCpuMs } from '../lib/testCpu';
import { render } from '../lib/testRender';
import { flattenNesting } from './flattenNesting';
import { MarkdownView } from './MarkdownView';
import { plainList } from './plainList';
import { bothWays, type PlainPath } from './testPlainPath';

// Whether the plain path is taken, and how many blocks took it.
const plain = vi.hoisted((): PlainPath => ({ on: true, taken: 0 }));
vi.mock('./plainList', async (actual) => {
  const module = await actual<typeof import('./plainList')>();
  const { switched } = await import('./testPlainPath');
  return { ...module, plainList: switched(plain, module.plainList) };
});

// The lists drawn, counted.
const drawn = vi.hoisted(() => ({ lists: 0 }));
vi.mock('./markdownElements', async (actual) => {
  const module = await actual<typeof import('./markdownElements')>();
  const { countingRenders } = await import('./testPlainPath');
  const counted = (map: typeof module.FULL) => countingRenders(map, 'ul', () => drawn.lists++);
  return { ...module, FULL: counted(module.FULL), COMPACT: counted(module.COMPACT) };
});

const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => `${line(i)}\n`).join('');
// A model's list a thousand levels deep: each level's item indented a step further.
const deep = (n: number) => lines(n, (i) => `${' '.repeat(2 * (i % 1000))}- level ${i % 1000}`);

describe('plain lists', () => {
  it.each<[string, string]>([
    ['flat', lines(20, (i) => `- item ${i}, "quoted"; it's done?  `)],
    ['nested and back out by several levels', '- a\n  - b\n    - c\n      - d\n  - e\n    - f\n- g\n  - h 1.5\n\n\n'],
    ['of stars, indented', '  * a\n    * b\n  * c\n'],
    ['of pluses', '+ a\n  + b\n+ c'],
    ['nested past the deepest level kept, again and again', lines(400, (i) => `${' '.repeat(2 * (i % 40))}- level ${i % 40}`)],
    ['a thousand levels deep, in several blocks', deep(600)],
  ])('render a list %s as the parser does', (_name, text) => {
    for (const compact of [false, true]) {
      const { fast, parsed, taken } = bothWays(plain, <MarkdownView text={text} compact={compact} />);
      expect(taken).toBeGreaterThan(0);
      expect(fast).toBe(parsed);
    }
  });

  it.each<[string, string]>([
    ['a blank line between items', '- a\n\n- b\n'],
    ['a lazy line', '- a\nb\n'],
    ['a line of text under an item', '- a\n  b\n'],
    ['emphasis', '- a\n- *b*\n'],
    ['a link', '- [a](b)\n'],
    ['a www link', '- see www.x.org\n'],
    ['code', '- `a`\n'],
    ['an ordered list', '1. a\n2. b\n'],
    ['an ordered list in an item', '- 1. a\n'],
    ['a first line indented as code', '    - a\n'],
    ['a marker between two levels', '- a\n - b\n'],
    ['a marker past the content', '- a\n   - b\n'],
    ['a level skipped', '- a\n    - b\n'],
    ['a sibling left of the first item', ' - a\n- b\n'],
    ['mixed markers', '- a\n* b\n'],
    ['a tab', '-\ta\n'],
    ['two spaces after the marker', '-  a\n'],
    ['a thematic break', '* * *\n'],
    ['an empty item', '- a\n-\n'],
    ['a heading underline', '- a\n  ---\n'],
  ])('leave a list with %s to the parser', (_name, text) => {
    const { fast, parsed, taken } = bothWays(plain, <MarkdownView text={text} />);
    expect(taken).toBe(0);
    expect(fast).toBe(parsed);
  });

  it('renders random small lists of plain and other lines as the parser does', () => {
    // A seeded generator: the same blocks on every run.
    let seed = 11;
    const random = (n: number) => {
      seed = (seed * 48271) % 2147483647;
      return seed % n;
    };
    const plainTexts = ['a', 'b c', '1.5', '"q"', 'a  '];
    const others = ['2.', '1) x', 'www.x', '*a*', '- b', ''];
    let taken = 0;
    for (let n = 0; n < 300; n++) {
      let text = '';
      let depth = 0;
      for (let i = 1 + random(6); i > 0; i--) {
        // Mostly a step in, a sibling or a step back out, and plain; now and then not.
        depth = Math.max(0, depth + random(3) - 1 - random(2));
        const indent = random(16) === 0 ? random(9) : 2 * depth;
        const marker = random(16) === 0 ? '*+1'[random(3)] : '-';
        const gap = random(16) === 0 ? ['', '  ', '\t'][random(3)] : ' ';
        const item = random(8) === 0 ? others[random(others.length)] : plainTexts[random(plainTexts.length)];
        text += `${' '.repeat(indent)}${marker}${gap}${item}\n${random(16) === 0 ? '\n' : ''}`;
      }
      const ways = bothWays(plain, <MarkdownView text={text} compact={n % 2 === 1} />);
      expect(ways.fast, JSON.stringify(text)).toBe(ways.parsed);
      taken += ways.taken;
    }
    expect(taken).toBeGreaterThan(50);
  });

  it('draws only the items an update adds or changes while a long list streams', async () => {
    let text = lines(100, (i) => `- item ${i}\n  - sub ${i}`);
    const view = await render(<MarkdownView text={text} />);
    try {
      let n = 1000;
      // A whole item, one cut inside its line and the rest of it, a nested one.
      for (const added of [`- item ${n++}\n`, '- it', `em ${n++}\n`, '  - sub\n']) {
        text += added;
        drawn.lists = 0;
        await act(async () => view.root.render(<MarkdownView text={text} />));
        expect(drawn.lists).toBeLessThanOrEqual(2);
      }
      expect(view.container.innerHTML).toBe(renderToStaticMarkup(<MarkdownView text={text} />));
    } finally {
      await view.unmount();
    }
  });

  it('reads megabytes of a list nested past the deepest level kept in time linear in them', () => {
    // Each cycle of the thousand levels starts again at the top: a long block of them.
    const text = flattenNesting(deep(1000)).repeat(40);
    expect(text.length).toBeGreaterThan(2_000_000);
    const before = threadCpuMs();
    const list = plainList(text);
    // The parser takes seconds over a few hundred kilobytes of it.
    expect(threadCpuMs() - before).toBeLessThan(200);
    expect(list).toHaveLength(40);
  });
});
