import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { threadCpuMs } from '../lib/testCpu';
import { render } from '../lib/testRender';
import { MAX_EMPHASIS } from './flattenEmphasis';
import { markdownBlocks } from './markdownBlocks';
import { MarkdownView } from './MarkdownView';
import { nestedEmphasis } from './testMarkdown';
import { transcriptReduceAll, type TranscriptEntry } from './transcript';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
});

describe('MarkdownView', () => {
  it('keeps raw HTML as text and drops unsafe link schemes', async () => {
    view = await render(<MarkdownView text={'<img src=x onerror=alert(1)> [a](javascript:alert(1)) [b](https://x.org/)'} />);
    expect(view.container.querySelector('img')).toBeNull();
    const links = [...view.container.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['', 'https://x.org/']);
  });

  it('renders tables, strike-through and opens links through the opener', async () => {
    const { bridge } = installBridge();
    view = await render(<MarkdownView text={'| a |\n|---|\n| 1 |\n\n~~gone~~ see https://x.org/p'} />);
    expect(view.container.querySelector('th')?.textContent).toBe('a');
    expect(view.container.querySelector('del')?.textContent).toBe('gone');
    await act(async () => view!.container.querySelector('a')!.click());
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://x.org/p' });
  });

  it.each<[string, string, string | null]>([
    ['![a chart](https://x.org/c.png)', 'a chart', 'https://x.org/c.png'],
    ['![](https://x.org/c.png)', 'https://x.org/c.png', 'https://x.org/c.png'],
    ['![tracker](javascript:alert(1))', 'tracker', null],
  ])('never fetches the picture of %j: a link named by its alt text', async (text, label, href) => {
    const { bridge } = installBridge();
    view = await render(<MarkdownView text={text} />);
    expect(view.container.querySelector('img')).toBeNull();
    expect(view.container.textContent).toBe(label);
    const link = view.container.querySelector('a');
    expect(link?.getAttribute('href') ?? null).toBe(href);
    if (!link) return;
    await act(async () => link.click());
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: href });
  });

  it.each<[string, string]>([
    ['stars and underscores', nestedEmphasis(['*', '_'], 2000)],
    ['strong emphasis and strike-through', nestedEmphasis(['**', '~~'], 2000)],
    ['every kind with code spans, in a quote', `> ${nestedEmphasis(['*', '_', '**', '~~', '`'], 2000)}`],
    ['a table cell', `| a |\n|---|\n| ${nestedEmphasis(['_', '*'], 1000)} |`],
    ['a paragraph of lines of tildes between its words', nestedEmphasis(['*', '_'], 1000).replaceAll(' ', '\n~~\n')],
    ['a paragraph of indented fences between its words', nestedEmphasis(['*', '_'], 1000).replaceAll(' ', '\n    ~~~\n')],
  ])('shows %s nested thousands deep with every word, no deeper than the limit', async (_name, text) => {
    const before = threadCpuMs();
    view = await render(<MarkdownView text={text} />);
    const used = threadCpuMs() - before;
    let deepest = 0;
    for (const el of view.container.querySelectorAll('em, strong, del')) {
      let d = 0;
      for (let at: Element | null = el; at && at !== view.container; at = at.parentElement) if (at.matches('em, strong, del')) d++;
      deepest = Math.max(deepest, d);
    }
    expect(deepest).toBeGreaterThan(0);
    expect(deepest).toBeLessThanOrEqual(MAX_EMPHASIS);
    const words = (t: string) => t.match(/a|end/g)?.length;
    expect(words(view.container.textContent!)).toBe(words(text));
    // Nested as written, the parser alone took seconds.
    expect(used).toBeLessThan(3000);
  });

  it('draws inline code as a chip and a fenced block without a language as plain code', async () => {
    view = await render(<MarkdownView text={'use `x` here\n\n```\nplain\n```'} />);
    const [inline, block] = [...view.container.querySelectorAll('code')];
    expect(inline.closest('pre')).toBeNull();
    expect(inline.className).not.toBe('');
    expect(block.closest('pre')).not.toBeNull();
    expect(block.className).toBe('');
  });

  it('copies a code block without its last line break and names its language', async () => {
    const { bridge } = installBridge();
    view = await render(<MarkdownView text={'```ts\nconst a = 1;\nlet b;\n```'} />);
    expect(view.container.textContent).toContain('ts');
    const copy = [...view.container.querySelectorAll('button')].find((b) => b.textContent === 'Copy')!;
    await act(async () => copy.click());
    expect(bridge.invoke.mock.calls.at(-1)?.[1]).toMatchObject({ text: 'const a = 1;\nlet b;' });
    expect(copy.textContent).toBe('Copied');
  });
});

describe('long texts in blocks', () => {
  // About 6 KB of the kinds of blocks a model writes.
  const section = (i: number) =>
    [
      `## Step ${i}`,
      `Some *text* about step ${i}, with \`code\` and a [link](https://x.org/${i}).\nA second line of it.`,
      `- one\n- two\n\n  still two\n- three`,
      '```ts\nconst a = 1;\n\nconst b = 2;\n```',
      `| a | b |\n|---|---|\n| ${i} | x |`,
      `> quoted ${i}`,
      `1. first\n2. second`,
    ].join('\n\n');
  const doc = Array.from({ length: 24 }, (_, i) => section(i)).join('\n\n');

  it('renders a long text in blocks exactly as it renders it whole', async () => {
    expect(doc.length).toBeGreaterThan(5000);
    view = await render(<MarkdownView text={doc} />);
    const split = view.container.innerHTML;
    await view.unmount();
    // A link reference definition shows nothing, and keeps the text whole.
    view = await render(<MarkdownView text={`${doc}\n\n[unused]: https://x.org/`} />);
    expect(split).toBe(view.container.innerHTML);
    expect(markdownBlocks(doc).length).toBeGreaterThan(100);
  }, 20000);

  it('keeps a text with what looks like a reference whole only while it is short', async () => {
    // Log lines that look like link reference definitions, and a footnote's mark.
    const log = (n: number) => Array.from({ length: n }, (_, i) => `[INFO]: served request ${i} from the cache [^1]\n`).join('');
    view = await render(<MarkdownView text={log(200)} />);
    expect(view.container.querySelectorAll('p')).toHaveLength(1);
    await view.unmount();
    view = await render(<MarkdownView text={log(4000)} />);
    expect(view.container.querySelectorAll('p').length).toBeGreaterThan(3);
    expect(view.container.textContent).toContain('served request 3999 from');
  }, 30_000);

  it('renders a streamed text as the same text rendered at once, a late reference included', async () => {
    const part = `${doc}\n\n`;
    const late = `${part}See [the guide][g].\n\n[g]: https://x.org/guide`;
    const atOnce = async (text: string) => {
      const other = await render(<MarkdownView text={text} />);
      const html = other.container.innerHTML;
      await other.unmount();
      return html;
    };
    view = await render(<MarkdownView text="" />);
    const streamTo = async (end: number, from: number) => {
      for (let at = from; at < end; at += 101) await act(async () => view!.root.render(<MarkdownView text={late.slice(0, at)} />));
      await act(async () => view!.root.render(<MarkdownView text={late.slice(0, end)} />));
    };
    // In blocks while no reference has come, then whole once one has.
    await streamTo(part.length, 0);
    expect(view.container.innerHTML).toBe(await atOnce(part));
    await streamTo(late.length, part.length);
    expect(view.container.innerHTML).toBe(await atOnce(late));
    expect([...view.container.querySelectorAll('a')].at(-1)?.getAttribute('href')).toBe('https://x.org/guide');
    // About sixty renders of a 6 KB text: seconds on a loaded machine.
  }, 30_000);

  it("renders a streamed reply from its entry's growth, never reading the whole text again", async () => {
    const atOnce = await render(<MarkdownView text={doc} />);
    const expected = atOnce.container.innerHTML;
    await atOnce.unmount();
    const chunk = (text: string) => ({ type: 'chunk' as const, entry: 'assistant' as const, messageId: 'm1', text });
    let entries: TranscriptEntry[] = [];
    const show = async () => {
      const entry = entries[0] as Extract<TranscriptEntry, { kind: 'message' }>;
      await act(async () => view!.root.render(<MarkdownView text={entry.text} source={entry} />));
    };
    entries = transcriptReduceAll(entries, [chunk(doc.slice(0, 4500))]);
    view = await render(<MarkdownView text={(entries[0] as { text: string }).text} source={entries[0]} />);
    // Runs of several chunks, as the page takes them between frames; the last run
    // settles the reply as its turn end does.
    const runs: Parameters<typeof transcriptReduceAll>[1][] = [];
    for (let at = 4500; at < doc.length; at += 300) {
      const run = [chunk(doc.slice(at, at + 100)), chunk(doc.slice(at + 100, at + 200)), chunk(doc.slice(at + 200, at + 300))];
      runs.push(at + 300 >= doc.length ? [...run, { type: 'settle' }] : run);
    }
    const startsWith = vi.spyOn(String.prototype, 'startsWith');
    const slice = vi.spyOn(String.prototype, 'slice');
    try {
      for (const run of runs) {
        entries = transcriptReduceAll(entries, run);
        await show();
      }
      const whole = (calls: { mock: { contexts: unknown[] } }) => calls.mock.contexts.filter((s) => String(s).length >= 4500);
      expect(whole(startsWith)).toEqual([]);
      expect(whole(slice)).toEqual([]);
    } finally {
      startsWith.mockRestore();
      slice.mockRestore();
    }
    expect(entries[0]).toMatchObject({ text: doc, streaming: false });
    expect(view.container.innerHTML).toBe(expected);
  }, 30_000);
});
