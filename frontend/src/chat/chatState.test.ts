import { describe, expect, it } from 'vitest';

import type { PermissionRequestEvent } from '../models/agent';
import {
  deriveAutoApprove,
  deriveModelPicker,
  initialSessionState,
  sessionReducer,
  type SessionAction,
  type SessionState,
} from './chatState';

const run = (actions: SessionAction[], from: SessionState = initialSessionState) => actions.reduce(sessionReducer, from);

const chunk = (sessionId: string, text: string): SessionAction => ({
  type: 'session_update',
  event: { sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } } },
});
const permission = (requestId: string): SessionAction => ({
  type: 'permission_requested',
  event: {
    requestId,
    request: { sessionId: 'other', toolCall: { title: 'Write a.ts' }, options: [] },
  } satisfies PermissionRequestEvent,
});
const turnEnd = (session_id: string, error: string | null): SessionAction => ({
  type: 'turn_ended',
  event: { session_id, stop_reason: 'end_turn', error },
  noticeId: 'n1',
});

/** An open session "s1" after a first open. */
const ready = run([
  { type: 'open_started', sessionId: null },
  { type: 'open_succeeded', generation: 1, sessionId: 's1', configOptions: [] },
]);

const texts = (s: SessionState) => s.entries.map((e) => ('text' in e ? `${e.kind}:${e.text}` : e.kind));

describe('opening', () => {
  it('applies only the answer of the newest open', () => {
    const state = run([
      { type: 'open_started', sessionId: null },
      { type: 'open_started', sessionId: null },
      { type: 'open_succeeded', generation: 1, sessionId: 'old', configOptions: [{ id: 'x' }] },
      { type: 'open_failed', generation: 1, error: 'late failure' },
    ]);
    expect(state).toMatchObject({ sessionId: null, problem: null, openTarget: { id: null, opening: true } });
    const done = sessionReducer(state, { type: 'open_succeeded', generation: 2, sessionId: 's2', configOptions: [] });
    expect(done).toMatchObject({ sessionId: 's2', signedIn: true, openTarget: { id: 's2', opening: false } });
  });

  it('takes any session history while opening, then only its own; a reset voids the open', () => {
    const state = run([
      { type: 'open_started', sessionId: 's1' },
      chunk('s1', 'history'),
      chunk('loaded-under-another-id', ' more'),
      { type: 'open_succeeded', generation: 1, sessionId: 's1', configOptions: [] },
      chunk('s9', 'foreign'),
      chunk('s1', '!'),
    ]);
    // Chunks without an id join the last assistant message, settled or not.
    expect(texts(state)).toEqual(['message:history more!']);
    const reset = run([{ type: 'open_started', sessionId: null }, { type: 'reset' }], state);
    expect(sessionReducer(reset, { type: 'open_succeeded', generation: 2, sessionId: 'x', configOptions: [] }).sessionId).toBeNull();
  });

  it.each([
    ['auth_required', { signedIn: false, problem: null }],
    ['agent crashed', { signedIn: true, problem: 'agent crashed' }],
  ])('a failed open with %j', (error, expected) => {
    const state = run([{ type: 'open_started', sessionId: null }, { type: 'open_failed', generation: 2, error }], ready);
    expect(state).toMatchObject({ ...expected, openTarget: { id: null, opening: false } });
  });
});

describe('turns', () => {
  it.each<[string, SessionAction[], Partial<SessionState>, string[]]>([
    [
      'a turn end settles, stops loading and empties the queue',
      [{ type: 'prompt_sent', id: 'p', text: 'hi' }, chunk('s1', 'yo'), permission('r1'), turnEnd('s1', null)],
      { isLoading: false, permissions: [] },
      ['message:hi', 'message:yo'],
    ],
    [
      'an error ends as a notice',
      [{ type: 'prompt_sent', id: 'p', text: 'hi' }, turnEnd('s1', 'LLM endpoint returned 500: x')],
      { isLoading: false },
      ['message:hi', 'notice:LLM endpoint returned 500: x'],
    ],
    [
      'auth_required drops to sign-in without a notice',
      [{ type: 'prompt_sent', id: 'p', text: 'hi' }, turnEnd('s1', 'auth_required')],
      { isLoading: false, signedIn: false },
      ['message:hi'],
    ],
    [
      'another session’s turn end is ignored',
      [{ type: 'prompt_sent', id: 'p', text: 'hi' }, turnEnd('s2', 'boom')],
      { isLoading: true },
      ['message:hi'],
    ],
    [
      'a failed prompt becomes a notice',
      [{ type: 'prompt_sent', id: 'p', text: 'hi' }, { type: 'prompt_failed', error: 'no route', noticeId: 'n' }],
      { isLoading: false, signedIn: true },
      ['message:hi', 'notice:no route'],
    ],
  ])('%s', (_name, actions, expected, transcript) => {
    const state = run(actions, ready);
    expect(state).toMatchObject(expected);
    expect(texts(state)).toEqual(transcript);
    expect(state.entries.some((e) => e.kind === 'message' && e.streaming)).toBe(false);
  });

  it('sends nothing without a session', () => {
    expect(sessionReducer(initialSessionState, { type: 'prompt_sent', id: 'p', text: 'hi' })).toBe(initialSessionState);
  });
});

describe('permission queue', () => {
  it('keeps every request in order, answers the first, and clears on cancel', () => {
    const queued = run([permission('r1'), permission('r2'), permission('r3')], ready);
    const answered = sessionReducer(queued, { type: 'permission_answered' });
    expect(answered.permissions.map((p) => p.requestId)).toEqual(['r2', 'r3']);
    expect(sessionReducer(answered, { type: 'permissions_cleared' }).permissions).toEqual([]);
    expect(sessionReducer(ready, { type: 'permission_answered' })).toBe(ready);
  });
});

describe('derived configuration', () => {
  const options = [
    { id: 'mode', type: 'select', options: [] },
    { id: 'skip', type: 'boolean', currentValue: false },
    {
      id: 'llm',
      type: 'select',
      category: 'model',
      currentValue: 'b',
      options: [{ value: 'a', name: 'A' }, { group: 'More', options: [{ value: 'b', name: 'B' }, { value: 'c', name: 'C' }] }],
    },
    { id: 'other', type: 'boolean', currentValue: true },
  ];

  it('finds the model select with its groups flattened and the first switch', () => {
    expect(deriveModelPicker(options)).toEqual({
      configId: 'llm',
      current: 'b',
      options: [{ value: 'a', name: 'A' }, { value: 'b', name: 'B' }, { value: 'c', name: 'C' }],
    });
    expect(deriveAutoApprove(options)).toEqual({ configId: 'skip', value: false });
    expect(deriveModelPicker([{ id: 'mode', type: 'select' }, null])).toBeNull();
    expect(deriveAutoApprove([])).toBeNull();
  });
});
