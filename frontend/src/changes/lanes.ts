import type { CommitInfo } from '../models/git';

// The lane layout of the history graph: each commit gets a column, and each row
// knows which lines pass it, which end at its dot and where its parents continue.

export interface LaneRow {
  commit: CommitInfo;
  /** Column of the commit's dot. */
  lane: number;
  /** Columns whose line passes the row without touching the dot. */
  through: number[];
  /** Columns whose line ends at the dot from above. */
  incoming: number[];
  /** [from the dot's column, to the column where a parent's line continues below]. */
  edges: [number, number][];
}

export interface LaneLayout {
  rows: LaneRow[];
  /** Columns the widest row needs. */
  width: number;
}

export const LANE_WIDTH = 12;
export const ROW_HEIGHT = 26;
export const laneCentre = (lane: number) => LANE_WIDTH * lane + LANE_WIDTH / 2;

export function layoutHistoryLanes(commits: readonly CommitInfo[]): LaneLayout {
  // Each slot is empty (null) or waits for the commit whose id it holds.
  const slots: (string | null)[] = [];
  const firstFree = () => {
    const free = slots.indexOf(null);
    if (free >= 0) return free;
    slots.push(null);
    return slots.length - 1;
  };
  const rows: LaneRow[] = [];
  let width = 0;
  for (const commit of commits) {
    const incoming: number[] = [];
    const through: number[] = [];
    slots.forEach((waiting, i) => {
      if (waiting === commit.id) incoming.push(i);
      else if (waiting !== null) through.push(i);
    });
    const lane = incoming.length > 0 ? incoming[0] : firstFree();
    for (const i of incoming) slots[i] = null;
    slots[lane] = null;

    const edges: [number, number][] = [];
    commit.parents.forEach((parent, k) => {
      if (k === 0) {
        slots[lane] = parent;
        edges.push([lane, lane]);
        return;
      }
      let target = slots.indexOf(parent);
      if (target < 0) {
        target = firstFree();
        slots[target] = parent;
      }
      edges.push([lane, target]);
    });
    while (slots.length > 0 && slots[slots.length - 1] === null) slots.pop();

    width = Math.max(width, 1 + Math.max(lane, ...through, ...incoming, ...edges.map((e) => e[1])));
    rows.push({ commit, lane, through, incoming, edges });
  }
  return { rows, width };
}
