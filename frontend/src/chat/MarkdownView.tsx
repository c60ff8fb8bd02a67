// The markdown view of an agent's text: each block through the markdown renderer (or as
// a plain paragraph, table, list or code block where it is only that), and in the
// transcript the finished blocks in groups that are empty boxes while far from the reader.
import { Fragment, memo, useContext, useRef, type ComponentType, type ReactNode } from 'react';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';

import { arrived, LINE, useGroups } from './blockGroups';
import { TranscriptScroller, useFarHeight } from './farOff';
import { flattenEmphasis } from './flattenEmphasis';
import { flattenNesting } from './flattenNesting';
import { tableHead, type Block } from './markdownBlocks';
import { COMPACT, FULL } from './markdownElements';
import { plainCode } from './plainCode';
import { plainList, type PlainItem } from './plainList';
import { plainParagraph } from './plainParagraph';
import { plainTable, type PlainTable } from './plainTable';
import { useBlocks } from './streamedBlocks';
import { type TranscriptEntry } from './transcript';

type Part = ComponentType<{ children?: ReactNode }>;

const sameCells = (a: string[], b: string[]) => a.length === b.length && a.every((cell, i) => cell === b[i]);

/**
 * A row of plain cells. A streaming table renders its last block again with every
 * update: only the rows that are new or changed since are drawn again.
 */
const PlainRow = memo(
  function PlainRow({ cells, Cell }: { cells: string[]; Cell: Part }) {
    return (
      <tr>
        {cells.map((cell, i) => (
          <Cell key={i}>{cell === '' ? undefined : cell}</Cell>
        ))}
      </tr>
    );
  },
  (a, b) => a.Cell === b.Cell && sameCells(a.cells, b.cells),
);

/** A long table in the transcript is drawn in bands of this many rows, each kept as an empty box while far from the reader. */
const BAND = 8;

// A row's least height is a line of its text; a row of one-line cells takes that line,
// the cell's padding and a border.
const ROW_EXTRA = 5;

/**
 * Rows of a table in the transcript: rendered while near the reader, else a box of their
 * height. The last band of a table still streaming is never a box. One whose rows just
 * arrived with more than a screen of text after them starts as a box of the estimated
 * height, so that rows streaming past far faster than anyone reads are never laid out.
 */
const RowBand = memo(
  function RowBand({ rows, Cell, width, done, born }: { rows: string[][]; Cell: Part; width: number; done: boolean; born: number | null }) {
    const element = useRef<HTMLTableSectionElement>(null);
    const far = useFarHeight(element, done ? rows.map((row) => row.join('|')).join('\n') : null, born);
    return (
      <tbody ref={element} data-far={far === null ? undefined : ''}>
        {far === null ? (
          rows.map((row, r) => <PlainRow key={r} cells={row} Cell={Cell} />)
        ) : (
          <tr style={{ height: far }}>
            <td colSpan={width} />
          </tr>
        )}
      </tbody>
    );
  },
  (a, b) => a.Cell === b.Cell && a.width === b.width && a.done === b.done && a.rows.length === b.rows.length && a.rows.every((row, i) => sameCells(row, b.rows[i])),
);

/** A table's place in a group of the transcript. */
interface BandPlace {
  /** The table is in the open group: its last row may still change. */
  open: boolean;
  /**
   * The least height of what came after its group in this render, when the group is
   * open or closed in this render: the table's rows just arrived. Else null.
   */
  below: number | null;
}

const samePlace = (a: BandPlace | undefined, b: BandPlace | undefined) => a === b || (!!a && !!b && a.open === b.open && a.below === b.below);

/**
 * A table of plain cells, as the parser and the element map render it; in a group of
 * the transcript (`band`), its rows in bands.
 */
function PlainTableView({ table: { head, rows }, compact, band }: { table: PlainTable; compact: boolean; band?: BandPlace }) {
  const map = compact ? COMPACT : FULL;
  const [Table, Th, Td] = [map.table, map.th, map.td] as Part[];
  const scroller = useContext(TranscriptScroller);
  let body: ReactNode = null;
  if (band) {
    const below = band.below ?? 0;
    const screen = band.below !== null ? (scroller?.current?.clientHeight ?? 0) : 0;
    const line = LINE[compact ? 'compact' : 'full'];
    const bands: ReactNode[] = [];
    for (let at = 0; at < rows.length; at += BAND) {
      const part = rows.slice(at, at + BAND);
      const after = rows.length - at - part.length;
      const born = screen > 0 && after * line + below > screen ? part.length * (line + ROW_EXTRA) : null;
      bands.push(<RowBand key={at} rows={part} Cell={Td} width={head.length} done={!band.open || after > 0} born={born} />);
    }
    body = bands;
  } else if (rows.length > 0) {
    body = (
      <tbody>
        {rows.map((row, r) => (
          <PlainRow key={r} cells={row} Cell={Td} />
        ))}
      </tbody>
    );
  }
  return (
    <Table>
      <thead>
        <PlainRow cells={head} Cell={Th} />
      </thead>
      {body}
    </Table>
  );
}

interface ListParts {
  Ul: Part;
  Li: Part;
}

/**
 * An item of a plain list and the list nested in it. A streaming list renders its last
 * block again with every update: only the items whose lines are new or changed since
 * are drawn again.
 */
const PlainItemView = memo(
  function PlainItemView({ item, parts }: { item: PlainItem; parts: ListParts }) {
    const { Li } = parts;
    return (
      <Li>
        {item.text}
        {item.items.length > 0 && (
          <>
            {'\n'}
            <PlainListView items={item.items} parts={parts} />
            {'\n'}
          </>
        )}
      </Li>
    );
  },
  (a, b) => a.parts === b.parts && a.item.source === b.item.source,
);

/** A list of plain items, as the parser and the element map render it, with the line breaks between its items. */
function PlainListView({ items, parts }: { items: PlainItem[]; parts: ListParts }) {
  const { Ul } = parts;
  return (
    <Ul>
      {'\n'}
      {items.map((item, i) => (
        <Fragment key={i}>
          <PlainItemView item={item} parts={parts} />
          {'\n'}
        </Fragment>
      ))}
    </Ul>
  );
}

const listParts = (map: typeof FULL): ListParts => ({ Ul: map.ul as Part, Li: (map.li ?? 'li') as Part });
const FULL_LIST = listParts(FULL);
const COMPACT_LIST = listParts(COMPACT);

/**
 * A block as the parser takes it: after what it continues, nested no deeper than the
 * parser and the page bear. The same text cut again renders as it did.
 */
const MarkdownBlock = memo(
  function MarkdownBlock({ block, compact, band }: { block: Block; compact: boolean; band?: BandPlace }) {
    const { text, lead } = block;
    const plain = lead === '' ? plainParagraph(text) : null;
    if (plain !== null) {
      const Paragraph = (compact ? COMPACT : FULL).p as Part;
      return <Paragraph>{plain}</Paragraph>;
    }
    const head = tableHead(block);
    const table = head === null ? null : plainTable(head, lead !== '' ? text : text.slice(head.length));
    if (table !== null) return <PlainTableView table={table} compact={compact} band={band} />;
    const flat = flattenNesting(lead + text);
    const list = lead === '' ? plainList(flat) : null;
    if (list !== null) return <PlainListView items={list} parts={compact ? COMPACT_LIST : FULL_LIST} />;
    // Emphasis nested too deep is escaped in indented code as well: the code is taken
    // from the same text the parser is given, so it shows what the parser's would.
    const shown = flattenEmphasis(flat);
    const code = lead === '' ? plainCode(shown) : null;
    if (code !== null) {
      const map = compact ? COMPACT : FULL;
      const [Pre, Code] = [map.pre, map.code] as Part[];
      return (
        <Pre>
          <Code>{code}</Code>
        </Pre>
      );
    }
    return (
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={compact ? COMPACT : FULL}>
        {shown}
      </ReactMarkdown>
    );
  },
  (a, b) => a.compact === b.compact && samePlace(a.band, b.band) && a.block.text === b.block.text && a.block.lead === b.block.lead,
);

/** The blocks of a group, as the whole-text rendering puts them. */
const GroupBlocks = memo(function GroupBlocks({ blocks, compact, open, below }: { blocks: Block[]; compact: boolean; open: boolean; below: number | null }) {
  return blocks.map((block, i) => (
    <Fragment key={i}>
      {i > 0 && '\n'}
      {/* Only a table's look depends on its group: the other blocks render as before when it closes. */}
      <MarkdownBlock block={block} compact={compact} band={tableHead(block) !== null ? { open, below } : undefined} />
    </Fragment>
  ));
});

/**
 * Blocks in a group: finished ones render while near the reader and are an empty box
 * of their height while far; the open group at the end (the blocks not grouped yet)
 * always renders, and keeps its blocks' renderings when it closes. Its own formatting
 * context keeps the margins of its blocks inside it, so the box takes exactly the room
 * the blocks took.
 *
 * The blocks are one child element, not one per block: the box keeps the children it
 * had before it went far (React holds a host element's previous props until it renders
 * again, and a far box does not), and in the page's engine each block's elements and
 * what they hold would stay alive with them for as long as the transcript is shown.
 */
const BlockGroup = memo(function BlockGroup({ blocks, compact, open, starts }: { blocks: Block[]; compact: boolean; open: boolean; starts: Starts }) {
  const element = useRef<HTMLDivElement>(null);
  let chars = 0;
  for (const block of blocks) chars += block.text.length;
  const far = useFarHeight(element, open ? null : blocks, starts.born.get(blocks) ?? null, chars);
  // Read as it renders: a group that renders again later, brought near, is no longer one that just arrived.
  const below = open ? 0 : (starts.below.get(blocks) ?? null);
  return (
    <div ref={element} className="flow-root" style={far === null ? undefined : { height: far }} data-far={far === null ? undefined : ''}>
      {far === null && <GroupBlocks blocks={blocks} compact={compact} open={open} below={below} />}
    </div>
  );
});

/**
 * Groups of a section, and sections of a part. The page's engine lays out every child of
 * an element again when one of them changes, in time that grows faster than their
 * number: the growing end of a reply of thousands of groups, each a box, cost tens of
 * milliseconds per update in one flat list, and a fraction of one in sections. The shape
 * never changes as the text grows, so no group is ever moved to another parent.
 */
const SECTION = 32;
const PART = SECTION * SECTION;

/** Where the groups of a text start, one object for as long as the text is shown. */
interface Starts {
  /** The estimated heights of groups born far, kept for as long as the group is the same. */
  born: WeakMap<Block[], number>;
  /** The least height of what came after each group that closed in the latest render and renders. */
  below: Map<Block[], number>;
}

interface SpanProps {
  /** Every group, the open one last. */
  all: Block[][];
  from: number;
  compact: boolean;
  starts: Starts;
}

/** A span of groups renders again only when one of its groups is another array, or new. */
const sameSpan = (span: number) => (a: SpanProps, b: SpanProps) => {
  if (a.from !== b.from || a.compact !== b.compact || a.starts !== b.starts) return false;
  for (let i = a.from; i < a.from + span; i++) if (a.all[i] !== b.all[i]) return false;
  return true;
};

/** Up to SECTION groups from `from`, each as a box or its blocks; the last of all is the open one. */
const GroupSection = memo(function GroupSection({ all, from, compact, starts }: SpanProps) {
  const to = Math.min(all.length, from + SECTION);
  const groups: ReactNode[] = [];
  for (let g = from; g < to; g++) {
    groups.push(
      // The open group, last, becomes the finished one of the same key when it closes,
      // unless it closes far from the reader: then it starts again, as a box.
      <Fragment key={starts.born.has(all[g]) ? `far ${g}` : g}>
        {g > 0 && '\n'}
        <BlockGroup blocks={all[g]} compact={compact} open={g === all.length - 1} starts={starts} />
      </Fragment>,
    );
  }
  return <div>{groups}</div>;
}, sameSpan(SECTION));

/** Up to SECTION sections from `from`. */
const GroupPart = memo(function GroupPart({ all, from, compact, starts }: SpanProps) {
  const sections: ReactNode[] = [];
  for (let s = from; s < Math.min(all.length, from + PART); s += SECTION) {
    sections.push(<GroupSection key={s} all={all} from={s} compact={compact} starts={starts} />);
  }
  return <div>{sections}</div>;
}, sameSpan(PART));

/**
 * Markdown of the agent's text; raw HTML stays text and unsafe link schemes are
 * dropped. A long text is parsed block by block, so only its changed end is parsed again.
 * In the transcript, its finished blocks go in groups that are kept as empty boxes while
 * far from the reader.
 */
export const MarkdownView = memo(function MarkdownView({
  text,
  compact = false,
  source,
}: {
  text: string;
  compact?: boolean;
  /** The transcript entry whose text this is, so that a growing text is read only where it grew. */
  source?: TranscriptEntry;
}) {
  const blocks = useBlocks(text, source);
  const scroller = useContext(TranscriptScroller);
  const { groups, fresh } = useGroups(blocks, scroller !== null && typeof IntersectionObserver !== 'undefined');
  const starts = useRef<Starts>({ born: new WeakMap(), below: new Map() });
  const className = compact ? 'text-[11px] leading-[15px]' : 'text-[12px] leading-[17px]';
  if (groups.length > 0) {
    const rest = groups.reduce((n, group) => n + group.length, 0);
    const { far, below } = arrived(groups, blocks.slice(rest), fresh, scroller?.current, compact);
    for (const [group, height] of far) starts.current.born.set(group, height);
    starts.current.below = below;
    const all = [...groups, blocks.slice(rest)];
    const parts: ReactNode[] = [];
    for (let p = 0; p < all.length; p += PART) parts.push(<GroupPart key={p} all={all} from={p} compact={compact} starts={starts.current} />);
    return <div className={className}>{parts}</div>;
  }
  return (
    <div className={className}>
      {blocks.map((block, i) => (
        // The line break a whole-text rendering puts between its blocks.
        <Fragment key={i}>
          {i > 0 && '\n'}
          <MarkdownBlock block={block} compact={compact} />
        </Fragment>
      ))}
    </div>
  );
});
