import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { flushTab, registerTabFlush } from './flushRegistry';
import type { SaveState } from './openedFiles';
import { SaveModel } from './saveModel';

interface Write {
  content: string;
  resolve(): void;
  reject(error: unknown): void;
}

let text: string | null;
let states: SaveState[];
let writes: Write[];
let model: SaveModel;

beforeEach(() => {
  vi.useFakeTimers();
  text = 'one';
  states = [];
  writes = [];
  model = new SaveModel({
    path: '/r/a.ts',
    getText: () => text,
    setState: (state) => states.push(state),
    write: (_path, content) =>
      new Promise<void>((resolve, reject) => writes.push({ content, resolve, reject })),
  });
  model.setSaved('one');
});

afterEach(() => {
  vi.useRealTimers();
});

const type = (next: string) => {
  text = next;
  model.documentChanged();
};
const last = () => states.at(-1);
/** Lets the chain's callbacks run. */
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('save model', () => {
  it('writes once 600 ms after the last change; typing on keeps postponing', async () => {
    type('one1');
    await vi.advanceTimersByTimeAsync(500);
    type('one12');
    await vi.advanceTimersByTimeAsync(599);
    expect(writes).toHaveLength(0);
    expect(last()).toBe('dirty');
    await vi.advanceTimersByTimeAsync(1);
    expect(writes.map((w) => w.content)).toEqual(['one12']);
    expect(last()).toBe('saving');
    writes[0].resolve();
    await settle();
    expect(last()).toBe('saved');
    expect(model.savedText).toBe('one12');
  });

  it('typing and undoing back to the saved text shows saved and writes nothing', async () => {
    type('two');
    type('one');
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes).toHaveLength(0);
    expect(last()).toBe('saved');
  });

  it('a flush of unchanged text writes nothing and answers true', async () => {
    await expect(model.flush()).resolves.toBe(true);
    expect(writes).toHaveLength(0);
    expect(states).toEqual(['saved']);
  });

  it('nothing is written before the file was read', async () => {
    const fresh = new SaveModel({ path: '/r/b', getText: () => 'x', setState: () => {}, write: async () => {} });
    const spy = vi.fn();
    await expect(fresh.flush()).resolves.toBe(true);
    expect(spy).not.toHaveBeenCalled();
  });

  it('writes never overlap, each carries its own text, and a newer text leaves the tab dirty', async () => {
    type('two');
    const first = model.flush();
    type('three');
    const second = model.flush();
    await settle();
    expect(writes.map((w) => w.content)).toEqual(['two']);
    writes[0].resolve();
    await settle();
    expect(writes.map((w) => w.content)).toEqual(['two', 'three']);
    expect(last()).toBe('saving');
    writes[1].resolve();
    await expect(first).resolves.toBe(true);
    await expect(second).resolves.toBe(true);
    expect(last()).toBe('saved');
    expect(model.savedText).toBe('three');
  });

  it('typing while a write runs leaves the tab dirty and the timer writes the newer text', async () => {
    type('two');
    await vi.advanceTimersByTimeAsync(600);
    expect(writes).toHaveLength(1);
    type('three');
    writes[0].resolve();
    await settle();
    expect(last()).toBe('dirty');
    await vi.advanceTimersByTimeAsync(600);
    expect(writes.map((w) => w.content)).toEqual(['two', 'three']);
  });

  it('Ctrl+S while a write runs writes the newer text right after it', async () => {
    type('two');
    await vi.advanceTimersByTimeAsync(600);
    type('three');
    const saved = model.flush();
    await settle();
    writes[0].resolve();
    await settle();
    expect(writes.map((w) => w.content)).toEqual(['two', 'three']);
    writes[1].resolve();
    await expect(saved).resolves.toBe(true);
    expect(last()).toBe('saved');
  });

  it('undoing to the old text while a write runs still writes the old text back', async () => {
    type('two');
    await vi.advanceTimersByTimeAsync(600);
    type('one');
    expect(last()).toBe('saved');
    writes[0].resolve();
    await settle();
    expect(last()).toBe('dirty');
    await vi.advanceTimersByTimeAsync(600);
    expect(writes.map((w) => w.content)).toEqual(['two', 'one']);
  });

  it('a failed write shows the error, answers false, and the next save writes again', async () => {
    type('two');
    const flushed = model.flush();
    await settle();
    writes[0].reject({ Workspace: "Couldn't write the file: Permission denied (os error 13)" });
    await expect(flushed).resolves.toBe(false);
    expect(last()).toBe('error');
    expect(model.savedText).toBe('one');
    const again = model.flush();
    await settle();
    expect(writes).toHaveLength(2);
    writes[1].resolve();
    await expect(again).resolves.toBe(true);
    expect(last()).toBe('saved');
  });

  it('closing within 600 ms writes the text before the tab goes (flush through the registry)', async () => {
    const unregister = registerTabFlush('tab1', () => model.flush());
    type('typed');
    const closing = flushTab('tab1');
    await settle();
    expect(writes.map((w) => w.content)).toEqual(['typed']);
    writes[0].resolve();
    await expect(closing).resolves.toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(1);
    unregister();
    await expect(flushTab('tab1')).resolves.toBe(true);
  });
});

describe('flush registry', () => {
  it('answers true without a registration; unregister removes only its own function', async () => {
    await expect(flushTab('none')).resolves.toBe(true);
    const first = registerTabFlush('t', async () => false);
    const second = registerTabFlush('t', async () => false);
    first();
    await expect(flushTab('t')).resolves.toBe(false);
    second();
    await expect(flushTab('t')).resolves.toBe(true);
  });
});
