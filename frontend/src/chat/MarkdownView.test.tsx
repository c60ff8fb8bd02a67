import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { render } from '../lib/testRender';
import { MarkdownView } from './MarkdownView';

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
