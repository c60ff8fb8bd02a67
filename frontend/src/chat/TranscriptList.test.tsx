import v8 from 'node:v8';
import vm from 'node:vm';
import { act, useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { render } from '../lib/testRender';
import { transcriptReduceAll, type TranscriptAction, type TranscriptEntry } from './transcript';
import { LONGEST_BLOCK } from './markdownBlocks';
import { FIRST_ENTRIES, MORE_ENTRIES, TranscriptList } from './TranscriptList';

// Every element of a markdown block that JSX makes, held weakly: what of a far part the
// page still holds. The runtime is otherwise the real one.
const blockElements = vi.hoisted(() => {
  const state = {
    made: [] as WeakRef<object>[],
    /** The text of each markdown block element made. */
    texts: [] as string[],
    record: false,
    recording: (runtime: Record<string, unknown>) => runtime,
  };
  state.recording = (runtime) => {
    const out = { ...runtime };
    for (const name of ['jsx', 'jsxs', 'jsxDEV']) {
      const make = runtime[name] as ((type: { type?: { name?: string } }, ...rest: unknown[]) => object) | undefined;
      if (typeof make !== 'function') continue;
      out[name] = (type: { type?: { name?: string } }, ...rest: unknown[]) => {
        const element = make(type, ...rest);
        // (The bundler may number the component's name.)
        if (state.record && /^MarkdownBlock\d*$/.test(type?.type?.name ?? '')) {
          state.made.push(new WeakRef(element));
          state.texts.push((rest[0] as { block?: { text: string } } | undefined)?.block?.text ?? '');
        }
        return element;
      };
    }
    return out;
  };
  return state;
});
vi.mock('react/jsx-runtime', async (original) => blockElements.recording(await original()));
vi.mock('react/jsx-dev-runtime', async (original) => blockElements.recording(await original()));

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  vi.unstubAllGlobals();
  document.getSelection()?.removeAllRanges();
});

const entries = (n: number): TranscriptEntry[] =>
  Array.from({ length: n }, (_, i) => ({ kind: 'notice', id: `n${i}`, text: `entry ${i}` }));

// The scrolling element with a layout of its own: each entry 20 px high, 300 px shown,
// `width` px wide (by default, none: the width is unknown).
function Scroller({ list, sessionId, width = 0 }: { list: TranscriptEntry[]; sessionId: string; width?: number }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const attach = (el: HTMLDivElement | null) => {
    if (el && ref.current !== el) {
      let top = 0;
      Object.defineProperties(el, {
        scrollHeight: { get: () => (el.firstElementChild?.childElementCount ?? 0) * 20, configurable: true },
        clientHeight: { get: () => 300, configurable: true },
        clientWidth: { get: () => width, configurable: true },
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

// An IntersectionObserver whose reports the test makes: which of the observed
// elements are near the scroller's visible part, in the order they are on the page.
class FakeObserver {
  static all: FakeObserver[] = [];
  readonly targets = new Set<Element>();
  constructor(readonly callback: IntersectionObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.add(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
  }
  takeRecords() {
    return [];
  }
}
const observed = () =>
  FakeObserver.all
    .flatMap((o) => [...o.targets])
    .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
/** Every report made, held weakly. */
let reports: WeakRef<object>[] = [];
/**
 * Reports which parts are near. Those reported `offScreen` are near but above the
 * visible part: the observer's bounds are the visible 100 px and a margin of twice
 * that on either side, and the part ends before the visible part starts.
 */
async function report(near: (index: number, count: number) => boolean, offScreen = false) {
  const targets = observed();
  await act(async () => {
    for (const o of FakeObserver.all) {
      const entries = [...o.targets].map((target) => ({
        target,
        isIntersecting: near(targets.indexOf(target), targets.length),
        boundingClientRect: (offScreen ? { top: 0, bottom: 10, height: 480 } : { height: 480 }) as DOMRectReadOnly,
        rootBounds: offScreen ? ({ top: 0, height: 500 } as DOMRectReadOnly) : null,
      }));
      reports.push(...entries.map((entry) => new WeakRef(entry)));
      o.callback(entries as IntersectionObserverEntry[], o as unknown as IntersectionObserver);
    }
  });
}

describe('a long reply in the transcript', () => {
  const paragraph = (i: number) => `Paragraph ${i} of the reply, with *some* words to lay out and a \`name\` in it.\n\n`;
  const chunk = (text: string): TranscriptAction => ({ type: 'chunk', entry: 'assistant', messageId: 'm1', text });
  const lastTwo = (index: number, count: number) => index >= count - 2;

  // Streams `paragraphs` paragraphs in runs of ten, the observer reporting after each
  // run that only the last two parts are near, as it does while the view follows the stream.
  async function stream(paragraphs: number, near = lastTwo) {
    FakeObserver.all = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    let list: TranscriptEntry[] = [];
    let most = 0;
    for (let at = 0; at < paragraphs; at += 10) {
      const run = Array.from({ length: 10 }, (_, i) => chunk(paragraph(at + i)));
      list = transcriptReduceAll(list, at + 10 >= paragraphs ? [...run, { type: 'settle' }] : run);
      if (view) await act(async () => view!.root.render(<Scroller list={list} sessionId="s1" />));
      else view = await render(<Scroller list={list} sessionId="s1" />);
      await report(near);
      most = Math.max(most, view.container.querySelectorAll('p').length);
    }
    return most;
  }

  it('keeps as elements only the parts near the reader, however long the reply', async () => {
    const short = await stream(200);
    const shortText = view!.container.textContent!.length;
    await view!.unmount();
    view = undefined;
    const long = await stream(800);
    // The same few parts at most, whichever the length.
    expect(long).toBeLessThanOrEqual(short);
    expect(long).toBeLessThan(120);
    expect(view!.container.textContent).toContain('Paragraph 799 of the reply');
    expect(view!.container.textContent).not.toContain('Paragraph 10 of the reply');
    expect(view!.container.textContent!.length).toBeLessThan(shortText * 1.5);
    // A far part keeps the height it had.
    const far = observed()[0] as HTMLElement;
    expect(far.childElementCount).toBe(0);
    expect(far.style.height).toBe('480px');
  }, 60_000);

  it('keeps at most a section of parts side by side, and never moves a part to another as the reply grows', async () => {
    FakeObserver.all = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const paragraphs = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => paragraph(from + i)).join('');
    let list = transcriptReduceAll([], [chunk(paragraphs(0, 1000))]);
    view = await render(<Scroller list={list} sessionId="s1" />);
    const first = observed()[0];
    list = transcriptReduceAll(list, [chunk(paragraphs(1000, 1600))]);
    await act(async () => view!.root.render(<Scroller list={list} sessionId="s1" />));
    // Well over a section of parts, none of them put in a new place.
    expect(observed().length).toBeGreaterThan(40);
    expect(observed()[0]).toBe(first);
    const widest = Math.max(...[...view!.container.querySelectorAll('*')].map((el) => el.childElementCount));
    expect(widest).toBeLessThanOrEqual(32);
    expect(view!.container.textContent).toContain('Paragraph 1599 of the reply');
  }, 60_000);

  it('renders a part brought back near the reader as it was', async () => {
    await stream(300, () => true);
    const [first, second] = observed() as HTMLElement[];
    const html = first.innerHTML;
    expect(html).toContain('Paragraph 0 of the reply');
    await report(lastTwo);
    expect(first.innerHTML).toBe('');
    expect(second.innerHTML).toBe('');
    await report((index, count) => index === 0 || index >= count - 2);
    expect(first.innerHTML).toBe(html);
    expect(first.style.height).toBe('');
    expect(second.innerHTML).toBe('');
  }, 60_000);

  it('keeps nothing of the reports on parts that stay where they are', async () => {
    // However often the observer reports that a part stays far (or near), nothing
    // of it is kept: a far part does not render again, and what it was told to
    // set must not wait for it.
    await stream(200);
    reports = [];
    for (let i = 0; i < 20; i++) await report(lastTwo);
    const made = reports.length;
    expect(made).toBeGreaterThan(100);
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc') as () => void;
    await new Promise((resolve) => setTimeout(resolve, 0));
    gc();
    expect(reports.filter((r) => r.deref() !== undefined).length).toBe(0);
    // The parts are as they were.
    expect(view!.container.textContent).toContain('Paragraph 199 of the reply');
    expect((observed()[0] as HTMLElement).style.height).toBe('480px');
  }, 60_000);

  it('keeps nothing of the blocks of a far part but their text', async () => {
    // A box that was rendered keeps the children it last had until it renders
    // again, and a far part does not: its blocks' elements, and in the page's engine
    // all they hold, must not be among them.
    blockElements.made = [];
    blockElements.record = true;
    try {
      await stream(300);
    } finally {
      blockElements.record = false;
    }
    const parts = observed();
    expect(parts.length).toBeGreaterThan(4);
    expect(blockElements.made.length).toBeGreaterThan(300);
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc') as () => void;
    await new Promise((resolve) => setTimeout(resolve, 0));
    gc();
    // What the two near parts show, in the tree shown and the one React keeps beside
    // it, at most; nothing of the far ones.
    const near = parts.slice(-2).reduce((n, part) => n + part.querySelectorAll('p').length, 0);
    expect(near).toBeLessThan(100);
    expect(blockElements.made.filter((e) => e.deref() !== undefined).length).toBeLessThanOrEqual(2 * near);
    // The far parts are still boxes, and come back as they were.
    expect((parts[0] as HTMLElement).style.height).toBe('480px');
    await report(() => true);
    expect(parts[0].textContent).toContain('Paragraph 0 of the reply');
  }, 60_000);

  it('renders parts that close far from the reader, all in one update, only once they come near, as they would have been', async () => {
    const plain = (i: number) => `Paragraph ${i} of the reply, with plain words to lay out in it.\n\n`;
    const paragraphs = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => plain(from + i)).join('');
    // A reply's start, then 390 paragraphs in one update (a model's stream read at once).
    const start = transcriptReduceAll([], [chunk(paragraphs(0, 10))]);
    const list = transcriptReduceAll(start, [chunk(paragraphs(10, 400))]);
    async function show(width: number) {
      FakeObserver.all = [];
      vi.stubGlobal('IntersectionObserver', FakeObserver);
      view = await render(<Scroller list={start} sessionId="s1" width={width} />);
      blockElements.texts = [];
      blockElements.record = true;
      try {
        await act(async () => view!.root.render(<Scroller list={list} sessionId="s1" width={width} />));
      } finally {
        blockElements.record = false;
      }
      return observed() as HTMLElement[];
    }
    // Where the width is not known, every part renders first.
    const rendered = (await show(0)).map((part) => part.innerHTML);
    expect(rendered.length).toBeGreaterThan(8);
    expect(blockElements.texts.some((text) => text.startsWith('Paragraph 40 of'))).toBe(true);
    await view!.unmount();
    view = undefined;

    const parts = await show(600);
    expect(parts.length).toBe(rendered.length);
    // The second part closed with hundreds of paragraphs after it: a box of an
    // estimated height, its blocks never made; the part the reader sees is rendered.
    const far = parts[1];
    expect(far.childElementCount).toBe(0);
    expect(parseFloat(far.style.height)).toBeGreaterThan(100);
    expect(blockElements.texts.some((text) => text.startsWith('Paragraph 40 of'))).toBe(false);
    expect(blockElements.texts.some((text) => text.startsWith('Paragraph 398 of'))).toBe(true);
    expect(parts.at(-1)!.innerHTML).toBe(rendered.at(-1));
    const estimated = far.style.height;
    await report(lastTwo);
    expect(far.childElementCount).toBe(0);
    expect(far.style.height).toBe(estimated);
    // Brought near, it renders as it would have at once.
    await report((index, count) => index === 1 || index >= count - 2);
    expect(far.innerHTML).toBe(rendered[1]);
    expect(far.style.height).toBe('');
  }, 60_000);

  // Shows a reply's `start`, then `start` with one more chunk in one update (a model's
  // stream read at once), 600 px wide: the text of the markdown blocks that update made.
  async function grownAtOnce(start: string, more: string) {
    const first = transcriptReduceAll([], [chunk(start)]);
    const list = transcriptReduceAll(first, [chunk(more)]);
    FakeObserver.all = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    view = await render(<Scroller list={first} sessionId="s1" width={600} />);
    blockElements.texts = [];
    blockElements.record = true;
    try {
      await act(async () => view!.root.render(<Scroller list={list} sessionId="s1" width={600} />));
    } finally {
      blockElements.record = false;
    }
    return blockElements.texts.reduce((n, text) => n + text.length, 0);
  }

  it('renders one endless line that arrives at once only where the reader is, and all of it once scrolled to', async () => {
    // 2 MiB of words with no line break, in one update after a short start.
    const line = 'plain words of an endless reply '.repeat(1 << 16);
    const made = await grownAtOnce('The answer:\n\n', line);
    // Only the few pieces near its end were made; the rest are boxes.
    expect(made).toBeGreaterThan(0);
    expect(made).toBeLessThan(4 * LONGEST_BLOCK);
    const parts = observed() as HTMLElement[];
    expect(parts.length).toBeGreaterThan(2 * 1024 * 1024 / LONGEST_BLOCK - 4);
    expect(parts[1].childElementCount).toBe(0);
    // Brought near, every piece shows, and together they are the whole line (a piece's
    // end and the next one's start are a paragraph break apart).
    await report(() => true);
    expect(view!.container.textContent!.replace(/\s+/g, ' ')).toContain(line.trim());
  }, 60_000);

  it('renders a long table that arrives at once only where the reader is, each part under the header', async () => {
    const head = `| ${Array.from({ length: 20 }, (_, c) => `col ${c}`).join(' | ')} |\n|${' --- |'.repeat(20)}\n`;
    const rows = Array.from({ length: 2000 }, (_, r) => `| ${Array.from({ length: 20 }, (_, c) => `r${r}c${c}`).join(' | ')} |\n`).join('');
    const made = await grownAtOnce(`The table:\n\n${head}`, rows);
    // A few screens of rows were made; the rest are boxes.
    expect(made).toBeGreaterThan(0);
    expect(made).toBeLessThan(LONGEST_BLOCK);
    expect(view!.container.querySelectorAll('tbody tr').length).toBeLessThan(300);
    const parts = observed() as HTMLElement[];
    expect(parts[1].childElementCount).toBe(0);
    // Brought near, every row shows, under the header repeated.
    await report(() => true);
    expect(view!.container.querySelectorAll('tbody tr').length).toBe(2000);
    const heads = new Set([...view!.container.querySelectorAll('thead')].map((t) => t.textContent));
    expect([...heads]).toEqual([Array.from({ length: 20 }, (_, c) => `col ${c}`).join('')]);
  }, 60_000);

  const plainParagraphs = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => `Paragraph ${from + i} of the reply, with plain words to lay out in it.\n\n`).join('');

  it('makes a box of the part that was open once a fast stream left it far behind', async () => {
    await grownAtOnce(plainParagraphs(0, 20), plainParagraphs(20, 400));
    const first = observed()[0] as HTMLElement;
    expect(first.childElementCount).toBe(0);
    expect(parseFloat(first.style.height)).toBeGreaterThan(100);
    expect(view!.container.textContent).toContain('Paragraph 399 of the reply');
    expect(view!.container.textContent).not.toContain('Paragraph 0 of the reply');
  }, 60_000);

  const tableRow = (r: number) => `| r${r}a | r${r}b | r${r}c | r${r}d |\n`;
  const rows = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => tableRow(from + i)).join('');
  const tableStart = `${plainParagraphs(0, 40)}| a | b | c | d |\n| --- | --- | --- | --- |\n`;
  const drawnRows = (table: Element) => [...table.querySelectorAll('tbody tr')].filter((tr) => tr.childElementCount === 4).length;

  it('draws only the screen of rows of a streaming table that went past at once, the rest once near a while', async () => {
    // The table's first block closes a group of its own; its second, under the header
    // repeated, is open and grows by 190 rows in one update.
    await grownAtOnce(`${tableStart}${rows(0, 260)}`, rows(260, 450));
    const open = () => [...view!.container.querySelectorAll('table')].at(-1)!;
    const drawn = () => drawnRows(open());
    const boxes = () => open().querySelectorAll('tbody[data-far]').length;
    // A 300 px screen of rows at the end (17 px at the least each), to the band, and
    // the first band, drawn while it was the last.
    expect(drawn()).toBeGreaterThanOrEqual(18);
    expect(drawn()).toBeLessThanOrEqual(8 + 18 + 8);
    expect(boxes()).toBeGreaterThan(8);
    expect(open().textContent).toContain('r449d');
    // Near but off the screen: still boxes, and boxes for good if they went far again
    // soon enough (as the drawn ones do then).
    const born = boxes();
    await report(() => true, true);
    expect(boxes()).toBe(born);
    await report(() => false);
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    // (The last band, still streaming, is never a box.)
    expect(drawn()).toBeLessThanOrEqual(8);
    expect(open().textContent).toContain('r449d');
    // Near for long enough, every row shows.
    await report(() => true, true);
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    expect(boxes()).toBe(0);
    expect(view!.container.querySelectorAll('tbody tr').length).toBe(450);
  }, 60_000);

  it('draws none of the rows that arrived in a part closed by the same update, far above the screen', async () => {
    // The table's second block, open with a few rows, fills and closes in one update,
    // and a third holds some sixty rows after it.
    await grownAtOnce(`${tableStart}${rows(0, 260)}`, rows(260, 620));
    const tables = [...view!.container.querySelectorAll('table')];
    expect(tables.length).toBe(3);
    // Only its first band, drawn before.
    expect(drawnRows(tables[1])).toBeLessThanOrEqual(8);
    expect(tables[2].textContent).toContain('r619d');
  }, 60_000);

  it('keeps a part holding the selection rendered until the selection leaves it', async () => {
    await stream(300, () => true);
    const [first, second] = observed() as HTMLElement[];
    const range = document.createRange();
    range.selectNodeContents(first.querySelector('p')!);
    document.getSelection()!.addRange(range);
    await report(lastTwo);
    expect(first.textContent).toContain('Paragraph 0 of the reply');
    expect(second.innerHTML).toBe('');
    // Once the selection is elsewhere, the part is looked at again and goes.
    document.getSelection()!.removeAllRanges();
    document.dispatchEvent(new Event('selectionchange'));
    await report(lastTwo);
    expect(first.innerHTML).toBe('');
  }, 60_000);
});
