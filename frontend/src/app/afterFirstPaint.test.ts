import { afterEach, describe, expect, it, vi } from 'vitest';

import { afterFirstPaint } from './afterFirstPaint';

describe('afterFirstPaint', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function setUp(visibility: DocumentVisibilityState, framesCome: boolean) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visibility);
    if (!framesCome) vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    const start = vi.fn();
    afterFirstPaint(start, 200);
    return start;
  }

  it.each([
    // [case, visibility, frames come, runs at once, runs by 20 ms]
    ['a shown page waits for its first frame', 'visible', true, false, true],
    ['a shown page that draws no frame runs by the timer', 'visible', false, false, false],
    ['a hidden page runs at once', 'hidden', false, true, true],
  ] as const)('%s, and runs once', (_, visibility, framesCome, atOnce, byFrame) => {
    const start = setUp(visibility, framesCome);
    expect(start).toHaveBeenCalledTimes(atOnce ? 1 : 0);
    vi.advanceTimersByTime(20);
    expect(start).toHaveBeenCalledTimes(byFrame ? 1 : 0);
    vi.advanceTimersByTime(1000);
    expect(start).toHaveBeenCalledTimes(1);
  });
});
