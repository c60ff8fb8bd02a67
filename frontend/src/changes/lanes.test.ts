import { describe, expect, it } from 'vitest';

import type { CommitInfo } from '../models/git';
import { layoutHistoryLanes } from './lanes';
import { relativeTime } from './relativeTime';

const commit = (id: string, ...parents: string[]): CommitInfo => ({
  id,
  short_id: id.slice(0, 7),
  parents,
  summary: id,
  author: 'A',
  time: 0,
  refs: [],
  is_head: false,
});

const shape = (commits: CommitInfo[]) => {
  const { rows, width } = layoutHistoryLanes(commits);
  return { width, rows: rows.map(({ lane, through, incoming, edges }) => ({ lane, through, incoming, edges })) };
};

describe('layoutHistoryLanes', () => {
  it('puts a straight history in lane 0', () => {
    expect(shape([commit('c', 'b'), commit('b', 'a'), commit('a')])).toEqual({
      width: 1,
      rows: [
        { lane: 0, through: [], incoming: [], edges: [[0, 0]] },
        { lane: 0, through: [], incoming: [0], edges: [[0, 0]] },
        { lane: 0, through: [], incoming: [0], edges: [] },
      ],
    });
  });

  it('opens a slot for the second parent of a merge', () => {
    const { rows, width } = shape([commit('m', 'a', 'b'), commit('b', 'a'), commit('a')]);
    expect(width).toBe(2);
    expect(rows[0]).toEqual({ lane: 0, through: [], incoming: [], edges: [[0, 0], [0, 1]] });
    expect(rows[1]).toEqual({ lane: 1, through: [0], incoming: [1], edges: [[1, 1]] });
    // Both lines wait for a: it takes the lower slot, the other arrives as a curve.
    expect(rows[2]).toEqual({ lane: 0, through: [], incoming: [0, 1], edges: [] });
  });

  it('ends two tips with the same first parent at that commit', () => {
    const { rows, width } = shape([commit('x', 'a'), commit('y', 'a'), commit('a')]);
    expect(width).toBe(2);
    expect(rows[1]).toEqual({ lane: 1, through: [0], incoming: [], edges: [[1, 1]] });
    expect(rows[2]).toEqual({ lane: 0, through: [], incoming: [0, 1], edges: [] });
  });

  it('reuses a freed slot and trims empty slots at the end', () => {
    const { rows } = shape([commit('t1', 'r1'), commit('r1'), commit('t2', 'r2'), commit('r2')]);
    expect(rows.map((r) => r.lane)).toEqual([0, 0, 0, 0]);
  });

  it('is empty without commits', () => {
    expect(layoutHistoryLanes([])).toEqual({ rows: [], width: 0 });
  });
});

describe('relativeTime', () => {
  const now = 1_700_000_000_000;
  const fmt = new Intl.RelativeTimeFormat('en', { style: 'narrow', numeric: 'auto' });
  it.each([
    [90, fmt.format(-1, 'minute')],
    [59, 'just now'],
    [0, 'just now'],
    [3_599, fmt.format(-60, 'minute')],
    [3_600, fmt.format(-1, 'hour')],
    [86_400, fmt.format(-1, 'day')],
    [2 * 604_800, fmt.format(-2, 'week')],
    [31_536_000 * 3, fmt.format(-3, 'year')],
    [-7_200, fmt.format(2, 'hour')],
  ])('%i seconds ago reads %s', (ago, text) => {
    expect(relativeTime(now / 1000 - ago, now)).toBe(text);
  });
  it('words one day back as yesterday', () => {
    expect(relativeTime(now / 1000 - 86_400, now)).toBe('yesterday');
  });
});
