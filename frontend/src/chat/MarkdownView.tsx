import { createContext, Fragment, isValidElement, memo, useContext, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';

import { copyText } from '../api/clipboard';
import { openUrl } from '../api/opener';
import { measuredHeightPerChar, NEAR_HEIGHTS, TranscriptScroller, useFarHeight } from './farOff';
import { flattenNesting } from './flattenNesting';
import { LONGEST_BLOCK, markdownBlocks, type Block } from './markdownBlocks';
import { textAddedSince, type TranscriptEntry } from './transcript';
import { plainParagraph } from './plainParagraph';

/** The plain text of rendered children: texts and numbers as they are, lists joined, elements by their children. */
export function textOf(node: ReactNode): string {
  if (node == null || typeof node === 'boolean') return '';
  if (typeof node === 'string' || typeof node === 'number') return String(node);
  if (Array.isArray(node)) return node.map(textOf).join('');
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return '';
}

export function CodeBlock({ children }: { children?: ReactNode }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const code = Array.isArray(children) ? children[0] : children;
  const className = isValidElement<{ className?: string }>(code) ? (code.props.className ?? '') : '';
  const language = /(?:^|\s)language-(\S+)/.exec(className)?.[1] ?? '';
  const copy = () => {
    copyText(textOf(children).replace(/\n$/, ''))
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      })
      .catch((error) => console.error('Copy failed:', error));
  };
  return (
    <div className="my-1 overflow-hidden rounded-ui border border-hairline">
      <div className="flex items-center justify-between border-b border-hairline px-2 py-0.5 text-[11px] text-ink-soft">
        <span>{language}</span>
        <button type="button" className="text-[11px] text-ink-soft hover:text-ink-strong" onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="m-0 overflow-x-auto whitespace-pre px-2 py-1 font-mono text-[12px]">{children}</pre>
    </div>
  );
}

/** Set inside a fenced block, whose code is not drawn as an inline chip. */
const InCodeBlock = createContext(false);

function InlineOrBlockCode({ className, children }: { className?: string; children?: ReactNode }) {
  const block = useContext(InCodeBlock);
  return <code className={block ? className : (className ?? 'rounded bg-white/8 px-1 py-px font-mono text-[0.9em]')}>{children}</code>;
}

/** A link that opens its address in the system's browser; the page itself never navigates. */
function OutsideLink({ href, children }: { href?: string; children?: ReactNode }) {
  return (
    <a
      href={href}
      className="text-brand-400 underline"
      onClick={(event) => {
        event.preventDefault();
        if (href) openUrl(href).catch((error) => console.error(error));
      }}
    >
      {children}
    </a>
  );
}

function components(compact: boolean): Components {
  const margin = compact ? 'my-0.5' : 'my-1.5';
  return {
    p: ({ children }) => <p className={margin}>{children}</p>,
    h1: ({ children }) => <h1 className={`${margin} text-[inherit] font-bold`}>{children}</h1>,
    h2: ({ children }) => <h2 className={`${margin} text-[inherit] font-bold`}>{children}</h2>,
    h3: ({ children }) => <h3 className={`${margin} text-[inherit] font-bold`}>{children}</h3>,
    ul: ({ children }) => <ul className={`${margin} list-disc pl-5`}>{children}</ul>,
    ol: ({ children }) => <ol className={`${margin} list-decimal pl-5`}>{children}</ol>,
    blockquote: ({ children }) => <blockquote className={`${margin} border-l-2 border-hairline pl-2 text-ink-soft`}>{children}</blockquote>,
    hr: () => <hr className="my-2 border-hairline" />,
    table: ({ children }) => (
      <div className="my-1 overflow-x-auto">
        <table className="border-collapse">{children}</table>
      </div>
    ),
    th: ({ children }) => <th className="border border-hairline bg-white/5 px-1.5 py-0.5 text-left">{children}</th>,
    td: ({ children }) => <td className="border border-hairline px-1.5 py-0.5">{children}</td>,
    code: ({ children, className }) => <InlineOrBlockCode className={className}>{children}</InlineOrBlockCode>,
    pre: ({ children }) => (
      <InCodeBlock.Provider value={true}>
        <CodeBlock>{children}</CodeBlock>
      </InCodeBlock.Provider>
    ),
    a: ({ href, children }) => <OutsideLink href={href}>{children}</OutsideLink>,
    // A picture is never fetched (its address may come from the repository's
    // text): it becomes a link named by its alt text.
    img: ({ src, alt }) => {
      const href = typeof src === 'string' && src !== '' ? src : undefined;
      const label = alt || href || '';
      return href ? <OutsideLink href={href}>{label}</OutsideLink> : <>{label}</>;
    },
  };
}

const FULL = components(false);
const COMPACT = components(true);

/** Texts shorter than this are always parsed whole. */
const SPLIT_FROM = 4096;
// Link reference definitions and footnotes reach across blocks: such texts stay whole,
// up to a size past which showing the text in bounded time comes first (a log's lines
// of "[INFO]: …" look like definitions, and "[^" comes up in any text about patterns).
const CROSS_REFERENCE = /^ {0,3}\[[^\]\n]+\]:|\[\^/m;
const LONGEST_WHOLE = 2 * LONGEST_BLOCK;

interface Split {
  text: string;
  /** The transcript entry the text is of, when the caller named one. */
  source: TranscriptEntry | undefined;
  blocks: Block[];
  whole: boolean;
}

const wholeText = (text: string): Block[] => [{ text, lead: '', midLine: false }];

/**
 * The blocks of `lastBlock + added`, each taken from `added` (or `lastBlock`) where it
 * lies wholly in it. A block cut from the joined text would hold all of it, a copy of
 * text the transcript entry already holds in `added`; taken from `added`, it shares
 * that text, and a long reply is held once, not twice.
 */
function blocksAfter(lastBlock: Block, added: string): Block[] {
  const last = lastBlock.text;
  const from = last.length;
  let at = 0;
  return markdownBlocks(last + added, lastBlock).map((block) => {
    const start = at;
    at += block.text.length;
    if (start >= from) block.text = added.slice(start - from, at - from);
    else if (at <= from) block.text = last.slice(start, at);
    else block.text = last.slice(start) + added.slice(0, at - from);
    return block;
  });
}

/** The blocks of `text`, which is `prev`'s text with `added` at its end, cut again only from where its last block starts. */
function grown(prev: Split, text: string, added: string, source: TranscriptEntry | undefined): Split {
  const last = prev.blocks.length - 1;
  const lastBlock = prev.blocks[last];
  // A reference definition may start on the last line of the earlier text.
  const lastLine = lastBlock.text.slice(lastBlock.text.lastIndexOf('\n', lastBlock.text.length - 1) + 1);
  const whole = (prev.whole || CROSS_REFERENCE.test(lastLine + added)) && text.length <= LONGEST_WHOLE;
  return {
    text,
    source,
    blocks: whole ? wholeText(text) : prev.blocks.slice(0, last).concat(blocksAfter(lastBlock, added)),
    whole,
  };
}

/**
 * The blocks of a text that grows while a reply streams: each new text is cut again
 * only from where its last block starts, so a long reply costs the same per chunk at
 * the end as at the start, and every block but the last keeps its rendering. With the
 * transcript entry the text belongs to, the new end is known from the entry's growth,
 * and the whole text is never read again while it grows.
 */
function useBlocks(text: string, source?: TranscriptEntry): Block[] {
  const cache = useRef<Split | null>(null);
  const prev = cache.current;
  let split: Split;
  const added = prev?.source && source ? (prev.source === source ? '' : textAddedSince(source, prev.source)) : null;
  if (prev && added !== null && prev.text.length >= SPLIT_FROM) {
    split = added === '' ? { ...prev, text, source } : grown(prev, text, added, source);
  } else if (text.length < SPLIT_FROM) {
    split = { text, source, blocks: wholeText(text), whole: true };
  } else if (prev && prev.text.length >= SPLIT_FROM && text.startsWith(prev.text)) {
    split = grown(prev, text, text.slice(prev.text.length), source);
  } else {
    const whole = text.length <= LONGEST_WHOLE && CROSS_REFERENCE.test(text);
    split = { text, source, blocks: whole ? wholeText(text) : markdownBlocks(text), whole };
  }
  cache.current = split;
  return split.blocks;
}

/**
 * A block as the parser takes it: after what it continues, nested no deeper than the
 * parser and the page bear. The same text cut again renders as it did.
 */
const MarkdownBlock = memo(
  function MarkdownBlock({ block: { text, lead }, compact }: { block: Block; compact: boolean }) {
    const plain = lead === '' ? plainParagraph(text) : null;
    if (plain !== null) {
      const Paragraph = (compact ? COMPACT : FULL).p as ComponentType<{ children?: ReactNode }>;
      return <Paragraph>{plain}</Paragraph>;
    }
    return (
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={compact ? COMPACT : FULL}>
        {flattenNesting(lead + text)}
      </ReactMarkdown>
    );
  },
  (a, b) => a.compact === b.compact && a.block.text === b.block.text && a.block.lead === b.block.lead,
);

/** A group of finished blocks closes at this many blocks or this much text, whichever comes first. */
export const GROUP_BLOCKS = 32;
export const GROUP_TEXT = 8192;

/** Where each group of finished blocks (all but the last) ends; the blocks after the last end are not grouped yet. */
function groupEnds(blocks: Block[]): number[] {
  const ends: number[] = [];
  let count = 0;
  let size = 0;
  for (let i = 0; i < blocks.length - 1; i++) {
    count++;
    size += blocks[i].text.length;
    if (count < GROUP_BLOCKS && size < GROUP_TEXT) continue;
    ends.push(i + 1);
    count = 0;
    size = 0;
  }
  return ends;
}

const sameItems = (a: Block[], b: Block[]) => a.length === b.length && a.every((block, i) => block.text === b[i].text && block.lead === b[i].lead);

/**
 * The groups of finished blocks, each the same array from one render to the next while
 * its blocks are the same: a group is told apart by it (a far one is kept for the
 * blocks it was measured with). `fresh` is the first group never rendered before: the
 * groups from there on closed in this render without ever having been the open one.
 */
function useGroups(blocks: Block[], grouped: boolean): { groups: Block[][]; fresh: number } {
  const cache = useRef<Block[][] | null>(null);
  const prev = cache.current;
  if (!grouped) {
    cache.current = [];
    return { groups: cache.current, fresh: 0 };
  }
  let from = 0;
  const groups = groupEnds(blocks).map((end, g) => {
    const items = blocks.slice(from, end);
    from = end;
    return prev && g < prev.length && sameItems(prev[g], items) ? prev[g] : items;
  });
  cache.current = groups;
  return { groups, fresh: prev === null ? 0 : prev.length + 1 };
}

// The text's look, for the heights of text not rendered: the font size and line height
// of the transcript's text (see the class names below), the narrowest a visible
// character of a plain paragraph can be, a typical character's width, and a paragraph's margins.
const FONT = { full: 12, compact: 11 };
const LINE = { full: 17, compact: 15 };
const NARROWEST_EM = 0.15;
const TYPICAL_EM = 0.5;
const MARGINS = { full: 12, compact: 4 };

/**
 * The least height `block` can take `width` px wide: a plain paragraph takes at least a
 * line for each `capacity` of its visible characters (spaces may collapse to nothing);
 * any other block is counted as nothing.
 */
function leastHeight(block: Block, capacity: number, line: number): number {
  const plain = block.lead === '' ? plainParagraph(block.text) : null;
  if (plain === null) return 0;
  let visible = 0;
  for (let i = 0; i < plain.length; i++) if (plain.charCodeAt(i) !== 32) visible++;
  return Math.ceil(visible / capacity) * line;
}

/**
 * The heights of the groups that closed together in this render and are sure to be far
 * from the reader when they first show: the view follows the transcript's end with every
 * change, and the text after them in this render alone is higher, at its least, than the
 * reader's screen and the distance that counts as near. Each is the group's estimated
 * height: its text at the height per character measured in the transcript so far, or
 * else in lines of typical characters. Nothing is far at birth when fewer than two
 * groups closed (text streaming at a reader's pace) or the scroller has no size.
 */
function bornFar(groups: Block[][], open: Block[], fresh: number, root: HTMLElement | null | undefined, compact: boolean): Map<Block[], number> | null {
  if (!root || groups.length - fresh < 2) return null;
  const width = root.clientWidth;
  const screen = root.clientHeight;
  if (width <= 0 || screen <= 0) return null;
  const look = compact ? 'compact' : 'full';
  const line = LINE[look];
  const capacity = Math.max(1, Math.floor(width / (NARROWEST_EM * FONT[look])));
  const far = (1 + NEAR_HEIGHTS) * screen;
  let after = 0;
  for (const block of open) after += leastHeight(block, capacity, line);
  const perChar = measuredHeightPerChar(root);
  const typical = Math.max(1, Math.floor(width / (TYPICAL_EM * FONT[look])));
  let born: Map<Block[], number> | null = null;
  for (let g = groups.length - 1; g >= fresh; g--) {
    const group = groups[g];
    // What is after a group only grows towards the start: once far, all before are too.
    if (after <= far) {
      for (const block of group) after += leastHeight(block, capacity, line);
      continue;
    }
    let height = 0;
    for (const { text } of group) height += perChar !== null ? text.length * perChar : Math.ceil(text.length / typical) * line + MARGINS[look];
    (born ??= new Map()).set(group, Math.round(height));
  }
  return born;
}

/** The blocks of a group, as the whole-text rendering puts them. */
const GroupBlocks = memo(function GroupBlocks({ blocks, compact }: { blocks: Block[]; compact: boolean }) {
  return blocks.map((block, i) => (
    <Fragment key={i}>
      {i > 0 && '\n'}
      <MarkdownBlock block={block} compact={compact} />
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
const BlockGroup = memo(function BlockGroup({
  blocks,
  compact,
  open,
  born,
}: {
  blocks: Block[];
  compact: boolean;
  open: boolean;
  /** The estimated height of a group that is far when it first renders, which it keeps until it comes near. */
  born: number | null;
}) {
  const element = useRef<HTMLDivElement>(null);
  let chars = 0;
  for (const block of blocks) chars += block.text.length;
  const far = useFarHeight(element, open ? null : blocks, born, chars);
  return (
    <div ref={element} className="flow-root" style={far === null ? undefined : { height: far }} data-far={far === null ? undefined : ''}>
      {far === null && <GroupBlocks blocks={blocks} compact={compact} />}
    </div>
  );
});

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
  // The estimated heights of groups born far, kept for as long as the group is the same.
  const bornHeights = useRef(new WeakMap<Block[], number>());
  const className = compact ? 'text-[11px] leading-[15px]' : 'text-[12px] leading-[17px]';
  if (groups.length > 0) {
    const rest = groups.reduce((n, group) => n + group.length, 0);
    const born = bornFar(groups, blocks.slice(rest), fresh, scroller?.current, compact);
    if (born) for (const [group, height] of born) bornHeights.current.set(group, height);
    return (
      <div className={className}>
        {[...groups, blocks.slice(rest)].map((group, g) => (
          // The open group, last, becomes the finished one of the same key when it closes.
          <Fragment key={g}>
            {g > 0 && '\n'}
            <BlockGroup blocks={group} compact={compact} open={g === groups.length} born={bornHeights.current.get(group) ?? null} />
          </Fragment>
        ))}
      </div>
    );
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
