import { laneCentre, LANE_WIDTH, ROW_HEIGHT, type LaneRow } from './lanes';

const MID = ROW_HEIGHT / 2;
const line = { stroke: 'var(--ink-muted)', strokeWidth: 1.5, fill: 'none' } as const;

/** One row of the history graph: lines passing, lines ending at the dot, lines to the parents, the dot. */
export function HistoryGraphRow({ row, width }: { row: LaneRow; width: number }) {
  const x = laneCentre(row.lane);
  return (
    <svg width={LANE_WIDTH * width} height={ROW_HEIGHT} className="flex-none" aria-hidden>
      {row.through.map((t) => (
        <path key={`t${t}`} d={`M${laneCentre(t)} 0V${ROW_HEIGHT}`} {...line} />
      ))}
      {row.incoming.map((i) =>
        i === row.lane ? (
          <path key={`i${i}`} d={`M${x} 0V${MID}`} {...line} />
        ) : (
          <path key={`i${i}`} d={`M${laneCentre(i)} 0C${laneCentre(i)} 8 ${x} 5 ${x} ${MID}`} {...line} />
        ),
      )}
      {row.edges.map(([, target], k) =>
        target === row.lane ? (
          <path key={`e${k}`} d={`M${x} ${MID}V${ROW_HEIGHT}`} {...line} />
        ) : (
          <path
            key={`e${k}`}
            d={`M${x} ${MID}C${x} 21 ${laneCentre(target)} 18 ${laneCentre(target)} ${ROW_HEIGHT}`}
            {...line}
          />
        ),
      )}
      <circle
        cx={x}
        cy={MID}
        r={3}
        strokeWidth={1.5}
        stroke={row.commit.is_head ? 'var(--accent)' : 'var(--ink-soft)'}
        fill={row.commit.is_head ? 'var(--accent)' : 'var(--surface-900)'}
      />
    </svg>
  );
}
