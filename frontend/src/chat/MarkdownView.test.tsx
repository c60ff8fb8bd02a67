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
