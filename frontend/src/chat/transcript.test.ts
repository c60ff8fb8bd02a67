import { describe, expect, it } from 'vitest';

import type { SessionUpdateEvent } from '../models/agent';
import {
  takesUpdate,
  textAddedSince,
  transcriptReduceAll,
  transcriptReducer,
  updateEffect,
  type TranscriptAction,
  type TranscriptEntry,
} from './transcript';

type Update = SessionUpdateEvent['update'];

const text = (t: string) => ({ type: 'text', text: t });
const agent = (t: string, messageId?: string): Update => ({ sessionUpdate: 'agent_message_chunk', content: text(t), messageId });
const user = (t: string, messageId?: string): Update => ({ sessionUpdate: 'user_message_chunk', content: text(t), messageId });
const thought = (t: string, messageId?: string): Update => ({ sessionUpdate: 'agent_thought_chunk', content: text(t), messageId });

/** Feeds a stream of host updates (and local actions) through the reducer with predictable fresh ids. */
function replay(stream: (Update | TranscriptAction)[]): TranscriptEntry[] {
  let n = 0;
  const makeId = () => `id${++n}`;
  return stream.reduce<TranscriptEntry[]>((entries, item) => {
    if ('sessionUpdate' in item) {
      const effect = updateEffect(item);
      return effect?.type === 'transcript' ? transcriptReducer(entries, effect.action, makeId) : entries;
    }
    return transcriptReducer(entries, item, makeId);
  }, []);
}

const asAction = (item: Update | TranscriptAction): TranscriptAction | null => {
  if (!('sessionUpdate' in item)) return item;
  const effect = updateEffect(item);
  return effect?.type === 'transcript' ? effect.action : null;
};

/** The same stream applied in runs of `size` actions (all at once by default). */
function replayInRuns(stream: (Update | TranscriptAction)[], size = Infinity): TranscriptEntry[] {
  let n = 0;
  const makeId = () => `id${++n}`;
  const actions = stream.map(asAction).filter((a): a is TranscriptAction => a !== null);
  let entries: TranscriptEntry[] = [];
  for (let i = 0; i < actions.length; i += size) entries = transcriptReduceAll(entries, actions.slice(i, i + size), makeId);
  return entries;
}

const short = (entries: TranscriptEntry[]) =>
  entries.map((e) => {
    switch (e.kind) {
      case 'message':
        return `${e.id} ${e.role}${e.streaming ? '~' : ''}: ${e.text}`;
      case 'thought':
      case 'notice':
        return `${e.id} ${e.kind}: ${e.text}`;
      case 'tool':
        return `${e.id} ${e.toolKind}/${e.status}: ${e.title} [${e.content.length}]`;
      case 'plan':
        return `plan: ${e.entries.map((p) => `${p.content}=${p.status}`).join(',')}`;
    }
  });

describe('transcript from a stream of updates', () => {
  it.each<[string, (Update | TranscriptAction)[], string[]]>([
    ['chunks without ids join the last matching entry', [agent('Hel'), agent('lo')], ['id1 assistant~: Hello']],
    [
      'a local prompt settles the streaming reply',
      [agent('one'), { type: 'local_user', id: 'p1', text: 'next?' }, agent('two')],
      ['id1 assistant: one', 'p1 user: next?', 'id2 assistant~: two'],
    ],
    [
      'chunks with ids go to their own entry, even out of order',
      [agent('A', 'm1'), thought('hmm', 'm2'), agent('B', 'm1')],
      ['m1 assistant~: AB', 'thought:m2 thought: hmm'],
    ],
    [
      'a same id of another role starts a new entry',
      [user('hi', 'm1'), agent('yo', 'm1')],
      ['m1 user: hi', 'm1 assistant~: yo'],
    ],
    [
      'loaded history: user chunks never stream',
      [user('a'), user('b'), agent('c'), { type: 'settle' }],
      ['id1 user: ab', 'id2 assistant: c'],
    ],
    [
      'empty and non-text chunks are dropped',
      [agent(''), { sessionUpdate: 'agent_message_chunk', content: { type: 'image', data: 'x' } }, agent('x')],
      ['id1 assistant~: x'],
    ],
    [
      'a tool call settles, updates merge given fields, unknown ids drop',
      [
        agent('let me look'),
        { sessionUpdate: 'tool_call', toolCallId: 't1', title: 'Read a.ts' },
        { sessionUpdate: 'tool_call_update', toolCallId: 't1', status: 'completed', title: null, content: [text('x')] },
        { sessionUpdate: 'tool_call_update', toolCallId: 'nope', status: 'failed' },
      ],
      ['id1 assistant: let me look', 'tool:t1 other/completed: Read a.ts [1]'],
    ],
    [
      'a repeated tool call replaces in place',
      [
        { sessionUpdate: 'tool_call', toolCallId: 't1', title: 'Edit', kind: 'edit', status: 'in_progress' },
        agent('meanwhile'),
        { sessionUpdate: 'tool_call', toolCallId: 't1', title: 'Edit b', kind: 'edit' },
      ],
      ['tool:t1 edit/pending: Edit b [0]', 'id1 assistant~: meanwhile'],
    ],
    [
      'one plan, replaced in place',
      [
        { sessionUpdate: 'plan', entries: [{ content: 'a', status: 'pending' }] },
        agent('working'),
        { sessionUpdate: 'plan', entries: [{ content: 'a', status: 'completed' }] },
      ],
      ['plan: a=completed', 'id1 assistant~: working'],
    ],
    [
      'a notice settles and a reset empties',
      [agent('x'), { type: 'notice', id: 'n1', text: 'boom' }],
      ['id1 assistant: x', 'n1 notice: boom'],
    ],
    ['reset', [agent('x'), { type: 'reset' }], []],
    ['a reset in the middle of a run', [agent('x'), { type: 'reset' }, agent('y', 'm1')], ['m1 assistant~: y']],
    [
      'a chunk to an earlier reply streams it again until the next entry settles both',
      [agent('A', 'm1'), agent('B', 'm2'), agent('C', 'm1'), { type: 'local_user', id: 'p1', text: 'q' }],
      ['m1 assistant: AC', 'm2 assistant: B', 'p1 user: q'],
    ],
    ['unknown kinds are ignored', [{ sessionUpdate: 'something_new', foo: 1 }], []],
  ])('%s', (_name, stream, expected) => {
    expect(short(replay(stream))).toEqual(expected);
    expect(short(replayInRuns(stream))).toEqual(expected);
  });

  it('gives the same transcript one update at a time and in runs of any length', () => {
    // A long mixed stream over few ids, so chunks land on earlier entries, tool calls
    // are replaced and updated, and plans and notices come between.
    let seed = 7;
    const pick = (n: number) => {
      seed = (seed * 48271) % 2147483647;
      return seed % n;
    };
    const stream: (Update | TranscriptAction)[] = [];
    for (let i = 0; i < 3000; i++) {
      const id = `m${pick(12)}`;
      const tool = `t${pick(6)}`;
      const kinds: (Update | TranscriptAction)[] = [
        agent(`a${i}`, id),
        agent(`b${i}`),
        user(`u${i}`, pick(2) ? id : undefined),
        thought(`h${i}`, id),
        { sessionUpdate: 'tool_call', toolCallId: tool, title: `T${i}`, status: 'in_progress' },
        { sessionUpdate: 'tool_call_update', toolCallId: tool, status: 'completed' },
        { sessionUpdate: 'plan', entries: [{ content: `p${i}`, status: 'pending' }] },
        { type: 'local_user', id: `l${i}`, text: 'q' },
        { type: 'notice', id: `n${i}`, text: 'x' },
        { type: 'settle' },
      ];
      stream.push(kinds[pick(kinds.length)]);
      if (pick(500) === 0) stream.push({ type: 'reset' });
    }
    const oneByOne = replay(stream);
    expect(oneByOne.length).toBeGreaterThan(20);
    for (const size of [Infinity, 1, 7, 250]) expect(replayInRuns(stream, size)).toEqual(oneByOne);
  });

  it('answers the same list when a run changes nothing', () => {
    const entries = replay([agent('x'), { type: 'settle' }]);
    const unchanged: TranscriptAction[] = [{ type: 'settle' }, { type: 'tool_update', id: 'nope', status: 'failed' }];
    expect(transcriptReduceAll(entries, unchanged)).toBe(entries);
  });
});

describe('growth of an entry', () => {
  const chunk = (text: string, messageId: string | null = 'm1') => ({ type: 'chunk' as const, entry: 'assistant' as const, messageId, text });

  it('a run of chunks to one message makes one new version, which knows the text the run added', () => {
    const first = transcriptReduceAll([], [chunk('a')]);
    const second = transcriptReduceAll(first, [chunk('b'), chunk('c'), chunk('x', 'm2'), chunk('d')]);
    expect(short(second)).toEqual(['m1 assistant~: abcd', 'm2 assistant~: x']);
    expect(textAddedSince(second[0], first[0])).toBe('bcd');
    // Through any number of versions, a settling one included.
    const settled = transcriptReduceAll(transcriptReduceAll(second, [chunk('e')]), [{ type: 'settle' }]);
    expect(textAddedSince(settled[0], first[0])).toBe('bcde');
    expect(textAddedSince(settled[0], settled[0])).toBe('');
    // Not an earlier version of it: another entry, or a later one.
    expect(textAddedSince(settled[0], second[1])).toBeNull();
    expect(textAddedSince(first[0], settled[0])).toBeNull();
  });
});

describe('updateEffect for the other fields', () => {
  it.each<[Update, unknown]>([
    [{ sessionUpdate: 'available_commands_update', availableCommands: [{ name: 'init', description: 'Set up' }] }, { type: 'commands', commands: [{ name: 'init', description: 'Set up' }] }],
    [{ sessionUpdate: 'config_option_update', configOptions: [{ id: 'model' }] }, { type: 'config_options', options: [{ id: 'model' }] }],
    [{ sessionUpdate: 'session_info_update', title: 'Fix build' }, { type: 'title', title: 'Fix build' }],
    [{ sessionUpdate: 'session_info_update', title: null }, null],
    [{ sessionUpdate: 'usage_update', used: 10, size: 200, cost: 1 }, { type: 'usage', usage: { used: 10, size: 200 } }],
    [{ sessionUpdate: 'usage_update', used: '10', size: 200 }, null],
  ])('%j', (update, expected) => {
    expect(updateEffect(update)).toEqual(expected);
  });
});

describe('takesUpdate', () => {
  it.each([
    [{ id: null, opening: true }, 's2', true],
    [{ id: 's1', opening: false }, 's1', true],
    [{ id: 's1', opening: false }, 's2', false],
    [{ id: null, opening: false }, 's1', false],
  ])('%j takes %s: %s', (target, sessionId, expected) => {
    expect(takesUpdate(target, { sessionId, update: { sessionUpdate: 'plan' } })).toBe(expected);
  });
});
