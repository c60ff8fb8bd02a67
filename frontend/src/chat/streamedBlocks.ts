// The blocks of a text that grows while a reply streams, kept from one render to the
// next: only the end that changed is cut again, and every block before it stays the
// same object, so its rendering is kept.
import { useRef } from 'react';

import { LONGEST_BLOCK, markdownBlocks, type Block } from './markdownBlocks';
import { textAddedSince, type TranscriptEntry } from './transcript';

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
export function useBlocks(text: string, source?: TranscriptEntry): Block[] {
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
