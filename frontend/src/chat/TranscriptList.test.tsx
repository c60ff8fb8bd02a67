import { act, useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { render } from '../lib/testRender';
import type { TranscriptEntry } from './transcript';
import { FIRST_ENTRIES, MORE_ENTRIES, TranscriptList } from './TranscriptList';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
});

const entries = (n: number): TranscriptEntry[] =>
  Array.from({ length: n }, (_, i) => ({ kind: 'notice', id: `n${i}`, text: `entry ${i}` }));

// The scrolling element with a layout of its own: each entry 20 px high, 300 px shown.
function Scroller({ list, sessionId }: { list: TranscriptEntry[]; sessionId: string }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const attach = (el: HTMLDivElement | null) => {
    if (el && ref.current !== el) {
      let top = 0;
      Object.defineProperties(el, {
        scrollHeight: { get: () => (el.firstElementChild?.childElementCount ?? 0) * 20, configurable: true },
        clientHeight: { get: () => 300, configurable: true },
        scrollTop: { get: () => top, set: (v: number) => (top = v), configurable: true },
      });
    }
    ref.current = el;
  };
  return (
    <div ref={attach} data-testid="scroller">
      <TranscriptList entries={list} sessionId={sessionId} scroller={ref} />
    </div>
  );
}

const shown = () => [...view!.container.querySelectorAll('[data-testid=scroller] > div > *')].length;
const scroller = () => view!.container.querySelector('[data-testid=scroller]') as HTMLDivElement;
async function scrollTo(top: number) {
  await act(async () => {
    scroller().scrollTop = top;
    scroller().dispatchEvent(new Event('scroll'));
  });
}

describe('TranscriptList', () => {
  it('renders a short transcript whole', async () => {
    view = await render(<Scroller list={entries(10)} sessionId="s1" />);
    expect(shown()).toBe(10);
  });

  it('renders the last entries of a long one and earlier ones as the reader scrolls up, keeping the place', async () => {
    const list = entries(400);
    view = await render(<Scroller list={list} sessionId="s1" />);
    expect(shown()).toBe(FIRST_ENTRIES);
    expect(view.container.textContent).toContain('entry 399');
    expect(view.container.textContent).not.toContain(`entry ${399 - FIRST_ENTRIES}`);

    // Downwards (the scroll to the newest entry) asks for nothing.
    await scrollTo(200);
    expect(shown()).toBe(FIRST_ENTRIES);
    // Upwards, near the top: more, and the reader stays as far from the bottom as before.
    await scrollTo(100);
    expect(shown()).toBe(FIRST_ENTRIES + MORE_ENTRIES);
    expect(scroller().scrollTop).toBe((FIRST_ENTRIES + MORE_ENTRIES) * 20 - (FIRST_ENTRIES * 20 - 100));
    // Upwards but far from the top: nothing more.
    await scrollTo(scroller().scrollTop - 10);
    expect(shown()).toBe(FIRST_ENTRIES + MORE_ENTRIES);
    // New entries come in below; none of those shown goes away.
    await act(async () => view!.root.render(<Scroller list={entries(405)} sessionId="s1" />));
    expect(shown()).toBe(FIRST_ENTRIES + MORE_ENTRIES + 5);

    // Another session starts from its last entries again.
    await act(async () => view!.root.render(<Scroller list={entries(400)} sessionId="s2" />));
    expect(shown()).toBe(FIRST_ENTRIES);
  });
});
