import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { render } from '../lib/testRender';
import { codeArea } from './testCodeArea';
import { useCodeAreaRect, type Rect } from './useCodeAreaRect';

// The page's resize observers, driven by hand: happy-dom lays nothing out.
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  observed = new Set<Element>();
  disconnected = false;
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(element: Element) {
    this.observed.add(element);
  }
  unobserve(element: Element) {
    this.observed.delete(element);
  }
  disconnect() {
    this.observed.clear();
    this.disconnected = true;
  }
  fire() {
    this.callback([], this as unknown as ResizeObserver);
  }
}

const fireAll = () => act(async () => FakeResizeObserver.all.forEach((o) => o.fire()));

let view: Awaited<ReturnType<typeof render>> | undefined;
beforeEach(() => {
  FakeResizeObserver.all = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
});
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  document.getElementById('code-area')?.remove();
  vi.unstubAllGlobals();
});

function Probe({ active, seen }: { active: boolean; seen: (Rect | undefined)[] }) {
  seen.push(useCodeAreaRect(active));
  return null;
}

describe('useCodeAreaRect', () => {
  it('measures while active, keeps an equal box and follows resizes of the area and the window', async () => {
    const area = codeArea({ top: 32, left: 240, width: 800, height: 600 });
    const seen: (Rect | undefined)[] = [];
    view = await render(<Probe active={false} seen={seen} />);
    expect(seen.at(-1)).toBeUndefined();
    expect(FakeResizeObserver.all).toHaveLength(0);

    await act(async () => view!.root.render(<Probe active seen={seen} />));
    const first = seen.at(-1);
    expect(first).toEqual({ top: 32, left: 240, width: 800, height: 600 });
    expect([...FakeResizeObserver.all[0].observed]).toEqual([area.element]);

    // The same box again keeps the record itself: nothing redraws.
    const renders = seen.length;
    await fireAll();
    await act(async () => window.dispatchEvent(new Event('resize')));
    expect(seen.length).toBe(renders);
    expect(seen.at(-1)).toBe(first);

    area.box = { top: 32, left: 240, width: 700, height: 600 };
    await fireAll();
    expect(seen.at(-1)).toEqual({ top: 32, left: 240, width: 700, height: 600 });
    area.box = { top: 40, left: 0, width: 1000, height: 500 };
    await act(async () => window.dispatchEvent(new Event('resize')));
    expect(seen.at(-1)).toEqual({ top: 40, left: 0, width: 1000, height: 500 });

    // Inactive again: no box, and nothing is watched any more.
    await act(async () => view!.root.render(<Probe active={false} seen={seen} />));
    expect(seen.at(-1)).toBeUndefined();
    expect(FakeResizeObserver.all[0].disconnected).toBe(true);
    const settled = seen.length;
    await act(async () => window.dispatchEvent(new Event('resize')));
    expect(seen.length).toBe(settled);
  });

  it('gives none without a code area and follows a code area the editor replaced', async () => {
    const seen: (Rect | undefined)[] = [];
    view = await render(<Probe active seen={seen} />);
    expect(seen.at(-1)).toBeUndefined();

    const old = codeArea({ top: 0, left: 0, width: 300, height: 300 });
    await act(async () => window.dispatchEvent(new Event('resize')));
    expect(seen.at(-1)).toEqual({ top: 0, left: 0, width: 300, height: 300 });

    old.element.remove();
    const replacement = codeArea({ top: 32, left: 64, width: 500, height: 400 });
    await fireAll();
    expect(seen.at(-1)).toEqual({ top: 32, left: 64, width: 500, height: 400 });
    expect([...FakeResizeObserver.all[0].observed]).toEqual([replacement.element]);

    replacement.element.remove();
    await fireAll();
    expect(seen.at(-1)).toBeUndefined();
  });
});
