// The transcript of the open agent session as a pure reducer, and the mapping
// from the host's session updates to its actions and to the chat's other fields.

import type { SessionUpdateEvent } from '../models/agent';

export interface MessageEntry {
  kind: 'message';
  id: string;
  role: 'user' | 'assistant';
  text: string;
  streaming: boolean;
}
export interface ThoughtEntry {
  kind: 'thought';
  id: string;
  text: string;
}
export interface ToolEntry {
  kind: 'tool';
  id: string;
  title: string;
  toolKind: string;
  status: string;
  content: unknown[];
  locations: unknown[];
}
export interface PlanItem {
  content: string;
  status: string;
  [key: string]: unknown;
}
export interface PlanEntry {
  kind: 'plan';
  id: 'plan';
  entries: PlanItem[];
}
export interface NoticeEntry {
  kind: 'notice';
  id: string;
  text: string;
}
export type TranscriptEntry = MessageEntry | ThoughtEntry | ToolEntry | PlanEntry | NoticeEntry;

export interface ToolFields {
  title: string;
  toolKind: string;
  status: string;
  content: unknown[];
  locations: unknown[];
}

export type TranscriptAction =
  | { type: 'reset' }
  | { type: 'chunk'; entry: 'user' | 'assistant' | 'thought'; messageId: string | null; text: string }
  | { type: 'local_user'; id: string; text: string }
  | ({ type: 'tool_call'; id: string } & ToolFields)
  | ({ type: 'tool_update'; id: string } & { [K in keyof ToolFields]?: ToolFields[K] | null })
  | { type: 'plan'; entries: PlanItem[] }
  | { type: 'notice'; id: string; text: string }
  | { type: 'settle' };

/** A fresh id from the web view's cryptographic random source. */
export function freshId(): string {
  return crypto.randomUUID();
}

/** Every streaming message stops streaming; the same list when none was. */
export function settleStreaming(entries: TranscriptEntry[]): TranscriptEntry[] {
  return transcriptReduceAll(entries, [{ type: 'settle' }]);
}

/** How an entry's text came to be: `added` put at the end of the text of `from`. */
export interface TextGrowth {
  from: TranscriptEntry;
  added: string;
}

// For each entry made by appending to another (or by settling one), the entry it came
// from, held weakly, and the text added. A view that rendered the earlier version can
// then render the new one from the added text alone, without reading the whole text
// again: a long reply's text is never copied whole while it streams.
const growths = new WeakMap<TranscriptEntry, { from: WeakRef<TranscriptEntry>; added: string }>();

/**
 * The text added to `entry` since `seen`, an earlier version of the same entry, when the
 * reducer made one from the other (through any number of versions); null otherwise.
 */
export function textAddedSince(entry: TranscriptEntry, seen: TranscriptEntry): string | null {
  const added: string[] = [];
  for (let at: TranscriptEntry | undefined = entry; at !== seen; ) {
    const growth: { from: WeakRef<TranscriptEntry>; added: string } | undefined = growths.get(at);
    if (!growth) return null;
    added.push(growth.added);
    at = growth.from.deref();
    if (!at) return null;
  }
  return added.reverse().join('');
}

function grownFrom<T extends TranscriptEntry>(next: T, from: TranscriptEntry, added: string): T {
  growths.set(next, { from: new WeakRef(from), added });
  return next;
}

/**
 * A transcript being changed by a run of actions: the list is copied once, on the
 * first change, and the lookups by id and the set of streaming messages are built
 * once, when first needed, then kept up to date. A loaded session arrives as
 * thousands of updates; applied together they cost one pass over the list, not one
 * pass each. The chunks a run adds to one entry are joined once, at its end, so a
 * streamed message grows by one piece per run, not one per chunk.
 */
class Draft {
  private out: TranscriptEntry[] | null = null;
  private ids: Map<string, number[]> | null = null;
  private streaming: Set<number> | null = null;
  private finds = 0;
  /** Texts waiting to be added to the entry at each index, in order. */
  private pieces = new Map<number, string[]>();

  constructor(private readonly base: TranscriptEntry[]) {}

  /** The list as changed so far: the original one while nothing changed. Texts still being gathered are not in it. */
  get list(): TranscriptEntry[] {
    return this.out ?? this.base;
  }

  /** The list with every gathered text in place. */
  finish(): TranscriptEntry[] {
    for (const index of [...this.pieces.keys()]) this.join(index);
    return this.list;
  }

  /** The first entry with this id that `ok` accepts, or -1. */
  find(id: string, ok: (e: TranscriptEntry) => boolean): number {
    // One lookup scans; the index pays off from the second.
    if (!this.ids && this.finds++ === 0) {
      const list = this.list;
      for (let i = 0; i < list.length; i++) if (list[i].id === id && ok(list[i])) return i;
      return -1;
    }
    if (!this.ids) {
      this.ids = new Map();
      this.list.forEach((e, i) => this.noteId(e.id, i));
    }
    for (const i of this.ids.get(id) ?? []) if (ok(this.list[i])) return i;
    return -1;
  }

  /** Replaces an entry by a new version of itself (the same id). */
  set(index: number, entry: TranscriptEntry): void {
    this.join(index);
    this.put(index, entry);
  }

  /** Adds text at the end of the message or thought at `index`; a message then streams exactly when it is the assistant's. */
  addText(index: number, text: string): void {
    const target = this.list[index] as MessageEntry | ThoughtEntry;
    if (target.kind === 'message' && target.streaming !== (target.role === 'assistant')) {
      this.set(index, grownFrom({ ...target, streaming: target.role === 'assistant' }, target, ''));
    }
    const waiting = this.pieces.get(index);
    if (waiting) waiting.push(text);
    else this.pieces.set(index, [text]);
  }

  /** Settles every streaming message, then adds `entry` at the end. */
  append(entry: TranscriptEntry): void {
    this.settle();
    const list = (this.out ??= this.base.slice());
    list.push(entry);
    if (this.ids) this.noteId(entry.id, list.length - 1);
    if (isStreaming(entry)) this.streaming!.add(list.length - 1);
  }

  settle(): void {
    if (!this.streaming) {
      this.streaming = new Set();
      this.list.forEach((e, i) => isStreaming(e) && this.streaming!.add(i));
    }
    for (const i of [...this.streaming]) {
      this.join(i);
      const entry = this.list[i] as MessageEntry;
      this.put(i, grownFrom({ ...entry, streaming: false }, entry, ''));
    }
  }

  /** Puts the texts gathered for `index` into its entry. */
  private join(index: number): void {
    const waiting = this.pieces.get(index);
    if (!waiting) return;
    this.pieces.delete(index);
    const target = this.list[index] as MessageEntry | ThoughtEntry;
    const added = waiting.length === 1 ? waiting[0] : waiting.join('');
    this.put(index, grownFrom({ ...target, text: target.text + added }, target, added));
  }

  private put(index: number, entry: TranscriptEntry): void {
    const list = (this.out ??= this.base.slice());
    list[index] = entry;
    this.streaming?.[isStreaming(entry) ? 'add' : 'delete'](index);
  }

  /** Entries are only added at the end, so each id's positions stay in order. */
  private noteId(id: string, index: number): void {
    const at = this.ids!.get(id);
    if (at) at.push(index);
    else this.ids!.set(id, [index]);
  }
}

function isStreaming(e: TranscriptEntry): boolean {
  return e.kind === 'message' && e.streaming;
}

function applyChunk(draft: Draft, action: Extract<TranscriptAction, { type: 'chunk' }>, makeId: () => string): void {
  const thought = action.entry === 'thought';
  const matches = (e: TranscriptEntry | undefined): e is MessageEntry | ThoughtEntry =>
    e !== undefined && (thought ? e.kind === 'thought' : e.kind === 'message' && e.role === action.entry);
  const list = draft.list;
  const last = list.length - 1;
  let index = -1;
  let key: string | undefined;
  if (action.messageId !== null) {
    key = thought ? `thought:${action.messageId}` : action.messageId;
    // A stream's chunks go to the last entry, and no other entry has its id and kind
    // (an entry is only added when none matched): no lookup needed then.
    index = last >= 0 && list[last].id === key && matches(list[last]) ? last : draft.find(key, matches);
  } else if (matches(list[last])) {
    index = last;
  }
  if (index >= 0) {
    draft.addText(index, action.text);
    return;
  }
  const id = key ?? makeId();
  draft.append(
    thought
      ? { kind: 'thought', id, text: action.text }
      : { kind: 'message', id, role: action.entry as 'user' | 'assistant', text: action.text, streaming: action.entry === 'assistant' },
  );
}

function apply(draft: Draft, action: TranscriptAction, makeId: () => string): 'reset' | void {
  switch (action.type) {
    case 'reset':
      return 'reset';
    case 'settle':
      return draft.settle();
    case 'chunk':
      return applyChunk(draft, action, makeId);
    case 'local_user':
      return draft.append({ kind: 'message', id: action.id, role: 'user', text: action.text, streaming: false });
    case 'notice':
      return draft.append({ kind: 'notice', id: action.id, text: action.text });
    case 'tool_call': {
      const { type: _type, id, ...fields } = action;
      const entry: ToolEntry = { kind: 'tool', id: `tool:${id}`, ...fields };
      const index = draft.find(entry.id, () => true);
      return index >= 0 ? draft.set(index, entry) : draft.append(entry);
    }
    case 'tool_update': {
      const index = draft.find(`tool:${action.id}`, (e) => e.kind === 'tool');
      if (index < 0) return;
      const next = { ...(draft.list[index] as ToolEntry) };
      for (const field of ['title', 'toolKind', 'status', 'content', 'locations'] as const) {
        const value = action[field];
        if (value !== undefined && value !== null) (next as Record<string, unknown>)[field] = value;
      }
      return draft.set(index, next);
    }
    case 'plan': {
      const plan: PlanEntry = { kind: 'plan', id: 'plan', entries: action.entries };
      const index = draft.find('plan', (e) => e.kind === 'plan');
      return index >= 0 ? draft.set(index, plan) : draft.append(plan);
    }
  }
}

/** The transcript after `actions` in order; the same list when none changed it. */
export function transcriptReduceAll(
  entries: TranscriptEntry[],
  actions: readonly TranscriptAction[],
  makeId: () => string = freshId,
): TranscriptEntry[] {
  let draft = new Draft(entries);
  for (const action of actions) {
    if (apply(draft, action, makeId) === 'reset') draft = new Draft([]);
  }
  return draft.finish();
}

export function transcriptReducer(
  entries: TranscriptEntry[],
  action: TranscriptAction,
  makeId: () => string = freshId,
): TranscriptEntry[] {
  return transcriptReduceAll(entries, [action], makeId);
}

export interface SlashCommand {
  name: string;
  description: string;
}

/** What one session update changes: a transcript action or one of the chat's other fields. */
export type UpdateEffect =
  | { type: 'transcript'; action: TranscriptAction }
  | { type: 'commands'; commands: SlashCommand[] }
  | { type: 'config_options'; options: unknown[] }
  | { type: 'title'; title: string }
  | { type: 'usage'; usage: { used: number; size: number } };

const CHUNK_ENTRY: Record<string, 'user' | 'assistant' | 'thought'> = {
  user_message_chunk: 'user',
  agent_message_chunk: 'assistant',
  agent_thought_chunk: 'thought',
};

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function optional<T>(value: unknown, check: (v: unknown) => v is T): T | null {
  return check(value) ? value : null;
}
const isString = (v: unknown): v is string => typeof v === 'string';
const isList = (v: unknown): v is unknown[] => Array.isArray(v);

/** The effect of a session update, or null for kinds the chat does not show. */
export function updateEffect(update: SessionUpdateEvent['update']): UpdateEffect | null {
  const u = update as Record<string, unknown>;
  const kind = update.sessionUpdate;
  if (kind in CHUNK_ENTRY) {
    const content = u.content as { type?: unknown; text?: unknown } | undefined;
    if (content?.type !== 'text' || typeof content.text !== 'string' || content.text === '') return null;
    const messageId = typeof u.messageId === 'string' ? u.messageId : null;
    return { type: 'transcript', action: { type: 'chunk', entry: CHUNK_ENTRY[kind], messageId, text: content.text } };
  }
  switch (kind) {
    case 'tool_call':
      if (typeof u.toolCallId !== 'string') return null;
      return {
        type: 'transcript',
        action: {
          type: 'tool_call',
          id: u.toolCallId,
          title: typeof u.title === 'string' ? u.title : '',
          toolKind: typeof u.kind === 'string' ? u.kind : 'other',
          status: typeof u.status === 'string' ? u.status : 'pending',
          content: asList(u.content),
          locations: asList(u.locations),
        },
      };
    case 'tool_call_update':
      if (typeof u.toolCallId !== 'string') return null;
      return {
        type: 'transcript',
        action: {
          type: 'tool_update',
          id: u.toolCallId,
          title: optional(u.title, isString),
          toolKind: optional(u.kind, isString),
          status: optional(u.status, isString),
          content: optional(u.content, isList),
          locations: optional(u.locations, isList),
        },
      };
    case 'plan':
      return { type: 'transcript', action: { type: 'plan', entries: asList(u.entries) as PlanItem[] } };
    case 'available_commands_update':
      return { type: 'commands', commands: asList(u.availableCommands) as SlashCommand[] };
    case 'config_option_update':
      return { type: 'config_options', options: asList(u.configOptions) };
    case 'session_info_update':
      return typeof u.title === 'string' ? { type: 'title', title: u.title } : null;
    case 'usage_update':
      return typeof u.used === 'number' && typeof u.size === 'number'
        ? { type: 'usage', usage: { used: u.used, size: u.size } }
        : null;
    default:
      return null;
  }
}

/** Which session's updates are shown: while opening, any session's; otherwise only the open one's. */
export interface OpenTarget {
  id: string | null;
  opening: boolean;
}

export function takesUpdate(target: OpenTarget, event: SessionUpdateEvent): boolean {
  return target.opening || (target.id !== null && target.id === event.sessionId);
}
