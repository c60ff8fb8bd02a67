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
  if (!entries.some((e) => e.kind === 'message' && e.streaming)) return entries;
  return entries.map((e) => (e.kind === 'message' && e.streaming ? { ...e, streaming: false } : e));
}

function appendChunk(
  entries: TranscriptEntry[],
  action: Extract<TranscriptAction, { type: 'chunk' }>,
  makeId: () => string,
): TranscriptEntry[] {
  const thought = action.entry === 'thought';
  const matches = (e: TranscriptEntry | undefined): e is MessageEntry | ThoughtEntry =>
    e !== undefined && (thought ? e.kind === 'thought' : e.kind === 'message' && e.role === action.entry);
  let index = -1;
  let key: string | undefined;
  if (action.messageId !== null) {
    key = thought ? `thought:${action.messageId}` : action.messageId;
    index = entries.findIndex((e) => e.id === key && matches(e));
  } else if (matches(entries[entries.length - 1])) {
    index = entries.length - 1;
  }
  if (index >= 0) {
    const target = entries[index] as MessageEntry | ThoughtEntry;
    const next =
      target.kind === 'message'
        ? { ...target, text: target.text + action.text, streaming: target.role === 'assistant' }
        : { ...target, text: target.text + action.text };
    return entries.map((e, i) => (i === index ? next : e));
  }
  const id = key ?? makeId();
  const added: TranscriptEntry = thought
    ? { kind: 'thought', id, text: action.text }
    : { kind: 'message', id, role: action.entry as 'user' | 'assistant', text: action.text, streaming: action.entry === 'assistant' };
  return [...settleStreaming(entries), added];
}

export function transcriptReducer(
  entries: TranscriptEntry[],
  action: TranscriptAction,
  makeId: () => string = freshId,
): TranscriptEntry[] {
  switch (action.type) {
    case 'reset':
      return [];
    case 'settle':
      return settleStreaming(entries);
    case 'chunk':
      return appendChunk(entries, action, makeId);
    case 'local_user':
      return [...settleStreaming(entries), { kind: 'message', id: action.id, role: 'user', text: action.text, streaming: false }];
    case 'notice':
      return [...settleStreaming(entries), { kind: 'notice', id: action.id, text: action.text }];
    case 'tool_call': {
      const { type: _type, id, ...fields } = action;
      const entry: ToolEntry = { kind: 'tool', id: `tool:${id}`, ...fields };
      const index = entries.findIndex((e) => e.id === entry.id);
      if (index >= 0) return entries.map((e, i) => (i === index ? entry : e));
      return [...settleStreaming(entries), entry];
    }
    case 'tool_update': {
      const index = entries.findIndex((e) => e.id === `tool:${action.id}` && e.kind === 'tool');
      if (index < 0) return entries;
      const next = { ...(entries[index] as ToolEntry) };
      for (const field of ['title', 'toolKind', 'status', 'content', 'locations'] as const) {
        const value = action[field];
        if (value !== undefined && value !== null) (next as Record<string, unknown>)[field] = value;
      }
      return entries.map((e, i) => (i === index ? next : e));
    }
    case 'plan': {
      const plan: PlanEntry = { kind: 'plan', id: 'plan', entries: action.entries };
      const index = entries.findIndex((e) => e.kind === 'plan');
      if (index >= 0) return entries.map((e, i) => (i === index ? plan : e));
      return [...settleStreaming(entries), plan];
    }
  }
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
