import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  buildSplashGrid,
  drawSplashFrame,
  rampColour,
  rgba,
  runSplash,
  splashNoise,
  SPLASH_TEXT,
  visibleColumns,
  type Rgb,
} from './splash';

describe('buildSplashGrid', () => {
  it('reads the word mark: 13 rows of 92 columns, letters between columns 31 and 76', () => {
    const grid = buildSplashGrid();
    expect(grid).toMatchObject({ cols: 92, rows: 13, letterMinX: 31, letterMaxX: 76 });
    const letters = grid.cells.filter((c) => c.kind === 'letter');
    expect(letters.every((c) => c.y >= 2 && c.y <= 10 && c.heat === 0)).toBe(true);
    expect(grid.cells.filter((c) => c.y === 0).every((c) => c.kind === 'flame' && c.heat === 0.15)).toBe(true);
    expect(grid.cells.filter((c) => c.y === 12).every((c) => c.kind === 'flame' && c.heat === 0.8)).toBe(true);
    expect(grid.cells).toHaveLength(92 * 13);
    expect(SPLASH_TEXT.split('\n').every((line) => line.length === 92)).toBe(true);
  });

  it.each<[string, string, number]>([
    ['0', '0', 1],
    ['1', '1', 0.2],
    ['2', '2', 0.45],
    ['3', '3', 0.55],
    ['4', '4', 0.5],
    ['5', '5', 0.4],
    ['6', '6', 0.65],
    ['7', '7', 0.15],
    ['8', '8', 0.8],
    ['9', '9', 1],
    ['another character', '#', 0.5],
  ])('a flame of %s has its heat', (_name, ch, heat) => {
    expect(buildSplashGrid(ch).cells[0]).toEqual({ x: 0, y: 0, kind: 'flame', heat });
  });

  it('pads short lines with spaces, which are letters only in rows 2 to 11', () => {
    const text = ['7', '7', '7 ', '77', '77', '77', '77', '77', '77', '77', '77', '7', '7'].join('\n');
    const grid = buildSplashGrid(text);
    expect(grid.cols).toBe(2);
    const letters = grid.cells.filter((c) => c.kind === 'letter').map((c) => [c.x, c.y]);
    // Row 2 has its own space, rows 2 and 11 end early; rows 0, 1 and 12 make no cell for their padding.
    expect(letters).toEqual([
      [1, 2],
      [1, 11],
    ]);
    expect(grid.cells.some((c) => c.y === 0 && c.x === 1)).toBe(false);
    expect(grid.cells.some((c) => c.y === 12 && c.x === 1)).toBe(false);
    expect([grid.letterMinX, grid.letterMaxX]).toEqual([1, 1]);
  });

  it('without letters the bounds are cols and 0', () => {
    const grid = buildSplashGrid('123\n456');
    expect([grid.letterMinX, grid.letterMaxX]).toEqual([3, 0]);
  });
});

describe('visibleColumns', () => {
  const grid = buildSplashGrid();
  it.each([
    [400, 19, 82, 63],
    [419, 19, 82, 63],
    [420, 0, 92, 92],
    [1280, 0, 92, 92],
  ])('a window %i px wide shows columns %i to %i (%i columns)', (width, first, end, count) => {
    const cols = visibleColumns(grid, width);
    expect(cols).toEqual({ first, end });
    expect(cols.end - cols.first).toBe(count);
  });

  it('never crops past the grid edges', () => {
    const tight = buildSplashGrid(['77', '77', ' 7', '77', '77', '77', '77', '77', '77', '77', '77', '77', '77'].join('\n'));
    expect(visibleColumns(tight, 300)).toEqual({ first: 0, end: 2 });
  });
});

describe('drawing helpers', () => {
  it('splashNoise stays in [0, 1) and repeats for the same input', () => {
    for (const [x, y, t] of [
      [0, 0, 0],
      [91, 12, 5000],
      [31, 4, 1234.5],
    ]) {
      const v = splashNoise(x, y, t);
      expect(v).toBeGreaterThanOrEqual(0);
      expect(v).toBeLessThan(1);
      expect(splashNoise(x, y, t)).toBe(v);
    }
  });

  const stops: Rgb[] = [
    [0, 0, 0],
    [30, 60, 90],
    [60, 120, 180],
    [90, 180, 255],
  ];
  it.each<[number, Rgb]>([
    [-1, [0, 0, 0]],
    [0, [0, 0, 0]],
    [0.5, [45, 90, 135]],
    [1, [90, 180, 255]],
    [2, [90, 180, 255]],
  ])('ramp(%f)', (v, rgb) => {
    expect(rampColour(stops, v).map((c) => Math.round(c * 1000) / 1000)).toEqual(rgb);
  });

  it('writes colours with truncated channels', () => {
    expect(rgba([254.9, 109.2, 54.7], 0.5)).toBe('rgba(254,109,54,0.5)');
  });

  it('a static frame draws every flame lit and every letter in place', () => {
    const grid = buildSplashGrid();
    const squares: { left: number; fill: string }[] = [];
    drawSplashFrame(
      { square: (left, _top, _side, _r, colour, alpha) => squares.push({ left, fill: rgba(colour, alpha) }) },
      { grid, first: 0, end: grid.cols, pitch: 10 },
      { ramp: stops, letter: [255, 255, 255] },
      2000,
      0,
      true,
    );
    // Two squares per cell: the dim one (fully faded when lit) and the lit or letter square.
    expect(squares).toHaveLength(grid.cells.length * 2);
    const letterSquares = squares.filter((s) => s.fill === 'rgba(255,255,255,1)');
    expect(letterSquares).toHaveLength(grid.cells.filter((c) => c.kind === 'letter').length);
  });

  it('hands the painter a few colour records for a whole frame, never one per square', () => {
    const grid = buildSplashGrid();
    const records = new Set<object>();
    let squares = 0;
    const painter = {
      square: (_l: number, _t: number, _s: number, _r: number, colour: object) => {
        records.add(colour);
        squares++;
      },
    };
    drawSplashFrame(painter, { grid, first: 0, end: grid.cols, pitch: 10 }, { ramp: stops, letter: [9, 9, 9] }, 1200, 0, false);
    expect(squares).toBeGreaterThan(grid.cells.length);
    // The dim stop, the letter colour and one record the flames' colours are written into.
    expect(records.size).toBeLessThanOrEqual(3);
  });

  it('skips cells outside the visible columns', () => {
    const grid = buildSplashGrid();
    let count = 0;
    drawSplashFrame({ square: () => count++ }, { grid, first: 19, end: 82, pitch: 4 }, { ramp: stops, letter: [1, 1, 1] }, 0, 0, false);
    // At t = 0 nothing is lit and no letter revealed: one dim square per visible cell.
    expect(count).toBe(63 * 13);
  });
});

describe('runSplash timing', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  });
  afterEach(() => vi.useRealTimers());

  function start(options: { reducedMotion?: boolean; readyAt?: number; skipAt?: number }) {
    const t0 = performance.now();
    let skipped = false;
    const events: { out?: number; done?: number; fadeStart?: number } = {};
    const stop = runSplash({
      reducedMotion: options.reducedMotion ?? false,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (id) => cancelAnimationFrame(id),
      setTimer: (cb, ms) => setTimeout(cb, ms),
      clearTimer: (id) => clearTimeout(id),
      isReady: () => options.readyAt !== undefined && performance.now() - t0 >= options.readyAt,
      isSkipped: () => skipped,
      draw: (_t, f) => {
        if (f > 0 && events.fadeStart === undefined) events.fadeStart = performance.now() - t0;
      },
      onOut: () => (events.out = performance.now() - t0),
      onDone: () => (events.done = performance.now() - t0),
    });
    if (options.skipAt !== undefined) setTimeout(() => (skipped = true), options.skipAt);
    return { events, stop };
  }

  // Frames come every 16 ms, so each moment may land up to two frames late.
  const near = (value: number | undefined, expected: number) => {
    expect(value).toBeDefined();
    expect(value!).toBeGreaterThanOrEqual(expected);
    expect(value!).toBeLessThanOrEqual(expected + 40);
  };

  it('ready after 300 ms: fade from 1400 ms, overlay out at 1750 ms, done at 2100 ms', () => {
    const { events } = start({ readyAt: 300 });
    vi.advanceTimersByTime(1390);
    expect(events.fadeStart).toBeUndefined();
    vi.advanceTimersByTime(1000);
    near(events.fadeStart, 1400);
    near(events.out, 1750);
    near(events.done, 2100);
  });

  it('ready after 3000 ms: the fade starts with the first frame after it', () => {
    const { events } = start({ readyAt: 3000 });
    vi.advanceTimersByTime(2990);
    expect(events.fadeStart).toBeUndefined();
    vi.advanceTimersByTime(1000);
    near(events.fadeStart, 3000);
    near(events.done, 3700);
  });

  it('a key press at 200 ms starts the fade although not ready', () => {
    const { events } = start({ skipAt: 200 });
    vi.advanceTimersByTime(1000);
    near(events.fadeStart, 200);
    near(events.out, 550);
    near(events.done, 900);
  });

  it('never ready and never skipped: it stays', () => {
    const { events } = start({});
    vi.advanceTimersByTime(10000);
    expect(events).toEqual({});
  });

  it('reduced motion and ready at 300 ms: out at once, done 350 ms later', () => {
    const { events } = start({ reducedMotion: true, readyAt: 300 });
    vi.advanceTimersByTime(1000);
    expect(events.fadeStart).toBeUndefined();
    near(events.out, 300);
    near(events.done, 650);
  });

  it('stopping cancels the pending frame and the pending done', () => {
    const { events, stop } = start({ readyAt: 0, reducedMotion: true });
    vi.advanceTimersByTime(100);
    expect(events.out).toBeDefined();
    stop();
    vi.advanceTimersByTime(1000);
    expect(events.done).toBeUndefined();
  });
});
