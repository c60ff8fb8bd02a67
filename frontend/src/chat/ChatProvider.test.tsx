import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { AccountContext, type AccountValue } from '../account/AccountProvider';
import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import { ChatProvider, UPDATE_INTERVAL_MS, type ChatValue } from './ChatProvider';
import { chatProbe } from './testChatProbe';

// The commands of the backend choice, as the page sent them.
const TRACED = new Set([
  'agent_select_backend',
  'agent_backends',
  'agent_claude_modes',
  'agent_claude_set_mode',
  'agent_claude_set_api_key',
  'agent_authenticate',
  'agent_status',
  'agent_open_session',
]);

interface Setup {
  /** The account may use Claude. */
  claudeAllowed?: boolean;
  /** Node 22 and the `claude` tool are there. */
  subscription?: boolean;
  failKeySave?: boolean;
}

const SUBSCRIPTION_REFUSED = 'A claude.ai subscription needs node 22 or newer and the `claude` CLI.';

/** An agent host with three backends, each with its own sign-in. */
function host(setup: Setup) {
  const state = { backend: 'vorel-code', mode: 'subscription', key: null as string | null, signedIn: new Set(['vorel-code']) };
  const trace: string[] = [];
  const logs: string[] = [];
  const offered = () => ['vorel-code', 'velt-code', ...(setup.claudeAllowed ? ['claude'] : [])];
  const hasKey = () => (state.backend === 'claude' && state.mode === 'api-key' ? state.key !== null : state.signedIn.has(state.backend));
  const answer = (cmd: string, raw?: object): unknown => {
    const args = (raw ?? {}) as Record<string, unknown>;
    if (TRACED.has(cmd)) trace.push(Object.keys(args).length ? `${cmd} ${JSON.stringify(args)}` : cmd);
    switch (cmd) {
      case 'plugin:log|log':
        logs.push(String(args.message));
        return null;
      case 'agent_status':
        return { available: true, has_key: hasKey(), model: '' };
      case 'agent_backends':
        return { available: offered(), active: state.backend };
      case 'agent_select_backend':
        if (!offered().includes(args.backend as string)) throw 'not_available';
        state.backend = args.backend as string;
        return null;
      case 'agent_claude_modes':
        return { subscription: setup.subscription ?? false, apiKey: true, active: state.mode };
      case 'agent_claude_set_mode':
        if (args.mode === 'subscription' && !setup.subscription) throw SUBSCRIPTION_REFUSED;
        state.mode = args.mode as string;
        return null;
      case 'agent_claude_set_api_key':
        if (setup.failKeySave) throw 'No space left on device (os error 28)';
        state.key = args.apiKey as string;
        return null;
      case 'agent_authenticate':
        if (!hasKey() && !(state.backend === 'claude' && state.mode === 'api-key')) state.signedIn.add(state.backend);
        return null;
      case 'agent_open_session':
        return { session_id: `s-${state.backend}`, restored: false, config_options: [] };
      case 'agent_list_sessions':
        return [];
      case 'agent_forget_account_token':
        return false;
      case 'agent_session_email':
        return 'ann@example.com';
      default:
        return null;
    }
  };
  return { answer, trace, logs, state };
}

const ACCOUNT: AccountValue = {
  loggedIn: true,
  accessToken: 't-ann',
  user: { id: 7, email: 'Ann@Example.com', created_at: '', updated_at: '' },
  signInCount: 0,
  onLoggedIn: () => {},
  onLoggedOut: () => {},
  logout: async () => {},
};

let unmount: (() => Promise<void>) | undefined;
afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  removeBridge();
  window.localStorage.clear();
});

const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};

/** The chat of an open window on a repository, once it has settled. */
async function openChat(native: ReturnType<typeof host>) {
  const { emit } = installBridge(native.answer);
  const { seen: chat, Probe } = chatProbe();
  const seen = Object.assign(chat, { emit });
  const view = await render(
    <AccountContext.Provider value={ACCOUNT}>
      <ChatProvider cwd="/repo">
        <Probe />
      </ChatProvider>
    </AccountContext.Provider>,
  );
  unmount = view.unmount;
  await settle();
  await act(async () => seen.chat!.toggleOpen());
  await settle();
  native.trace.length = 0;
  return seen;
}

async function run(step: () => void) {
  await act(async () => step());
  await settle();
}

describe('choosing the backend', () => {
  it('a backend the account may not use becomes the problem, and the choice returns to the host', async () => {
    const native = host({});
    const seen = await openChat(native);
    await run(() => seen.chat!.selectBackend('claude'));
    expect(native.trace).toEqual(['agent_select_backend {"backend":"claude"}', 'agent_backends']);
    expect(seen.chat).toMatchObject({ problem: 'not_available', backend: 'vorel-code', sessionId: 's-vorel-code' });
    expect(native.logs).toContain('agent_select_backend failed: not_available');
    expect(window.localStorage.length).toBe(0);
  });

  it("Claude: the choice is kept for the account, its stored mode applied again, and with a key a session opens", async () => {
    window.localStorage.setItem('vorel.chat.claude_mode.ann@example.com', 'api-key');
    const native = host({ claudeAllowed: true, subscription: true });
    native.state.key = 'sk-stored';
    const seen = await openChat(native);
    await run(() => seen.chat!.selectBackend('claude'));
    expect(native.trace).toEqual([
      'agent_select_backend {"backend":"claude"}',
      'agent_claude_set_mode {"mode":"api-key"}',
      'agent_claude_modes',
      'agent_status',
      'agent_open_session {"cwd":"/repo","fresh":false,"sessionId":null}',
    ]);
    expect(window.localStorage.getItem('vorel.chat.backend.ann@example.com')).toBe('claude');
    expect(seen.chat).toMatchObject({ backend: 'claude', claudeModes: { active: 'api-key' }, signedIn: true, sessionId: 's-claude' });
  });
});

describe('the Claude mode and key', () => {
  it('a refused subscription and a key that cannot be stored become the problem and never reach the log', async () => {
    const native = host({ claudeAllowed: true, failKeySave: true });
    native.state.backend = 'claude';
    native.state.mode = 'api-key';
    const seen = await openChat(native);
    expect(seen.chat).toMatchObject({ backend: 'claude', signedIn: false });

    await run(() => seen.chat!.setClaudeMode('subscription'));
    expect(seen.chat!.problem).toBe(SUBSCRIPTION_REFUSED);
    await run(() => seen.chat!.saveClaudeKey('sk-secret'));
    expect(native.trace).toEqual(['agent_claude_set_mode {"mode":"subscription"}', 'agent_claude_set_api_key {"apiKey":"sk-secret"}']);
    expect(seen.chat!.problem).toBe('No space left on device (os error 28)');
    expect(native.logs.filter((line) => /sk-secret|os error 28|subscription needs/.test(line))).toEqual([]);
    expect(window.localStorage.getItem('vorel.chat.claude_mode.ann@example.com')).toBeNull();
  });

  it('a stored key signs the selected backend in and opens its session', async () => {
    const native = host({ claudeAllowed: true });
    native.state.backend = 'claude';
    native.state.mode = 'api-key';
    const seen = await openChat(native);
    await run(() => seen.chat!.saveClaudeKey('sk-new'));
    expect(native.trace).toEqual([
      'agent_claude_set_api_key {"apiKey":"sk-new"}',
      'agent_authenticate',
      'agent_status',
      'agent_open_session {"cwd":"/repo","fresh":false,"sessionId":null}',
      // The sign-in changed: the backends and, for Claude, its modes are read again.
      'agent_backends',
      'agent_claude_modes',
    ]);
    expect(seen.chat).toMatchObject({ signedIn: true, sessionId: 's-claude', problem: null });
  });
});

describe('opening from the window', () => {
  it('keeps the open session over closing and reopening, and after a failed open tries again', async () => {
    let failures = 1;
    const native = host({});
    const answer = native.answer;
    const opens: unknown[] = [];
    installBridge((cmd, args) => {
      if (cmd === 'agent_open_session') {
        opens.push(args);
        if (failures-- > 0) throw 'Agent failed to start.';
      }
      return answer(cmd, args);
    });
    const { seen, Probe } = chatProbe();
    const view = await render(
      <ChatProvider cwd="/repo">
        <Probe />
      </ChatProvider>,
    );
    unmount = view.unmount;
    await settle();
    const toggle = () => run(() => seen.chat!.toggleOpen());
    await toggle();
    expect(seen.chat).toMatchObject({ sessionId: null, problem: 'Agent failed to start.' });
    await toggle();
    await toggle();
    expect(seen.chat).toMatchObject({ sessionId: 's-vorel-code', problem: null });
    await toggle();
    await toggle();
    expect(opens).toHaveLength(2);
  });
});

describe('a stream that arrives gathered', () => {
  it('many updates and the turn end in one call reach the transcript in order, the end after its updates; its error is shown, not logged', async () => {
    const native = host({});
    const seen = await openChat(native);
    await run(() => seen.chat!.sendMessage('Go'));
    const chunk = (i: number) => ({
      sessionId: 's-vorel-code',
      update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: `${i} ` } },
    });
    // One script call: every event of it is handed over before the page runs anything else.
    await run(() => {
      for (let i = 0; i < 500; i++) seen.emit('agent_session_update', chunk(i));
      seen.emit('agent_turn_ended', { session_id: 's-vorel-code', stop_reason: null, error: 'The model crashed.' });
    });
    const entries = seen.chat!.entries;
    expect(entries.map((e) => e.kind)).toEqual(['message', 'message', 'notice']);
    expect(entries[1]).toMatchObject({ role: 'assistant', text: Array.from({ length: 500 }, (_, i) => `${i} `).join(''), streaming: false });
    expect(entries[2]).toMatchObject({ text: 'The model crashed.' });
    expect(seen.chat!.isLoading).toBe(false);
    expect(native.logs.filter((line) => line.includes('crashed'))).toEqual([]);
  });
});

describe('a stream that arrives one script call at a time', () => {
  it('is reduced and rendered at most once every two frames, every update kept in order and the turn end after them', async () => {
    const native = host({});
    const seen = await openChat(native);
    await run(() => seen.chat!.sendMessage('Go'));
    const shown: ChatValue['entries'][] = [];
    const chunk = (i: number) => ({
      sessionId: 's-vorel-code',
      update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: `${i} ` } },
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      // 60 script calls, 2 ms apart: 120 ms of a stream, about seven frames' pairs.
      for (let i = 0; i < 60; i++) {
        await act(async () => {
          seen.emit('agent_session_update', chunk(i));
          await vi.advanceTimersByTimeAsync(2);
        });
        if (shown.at(-1) !== seen.chat!.entries) shown.push(seen.chat!.entries);
      }
      await act(async () => {
        seen.emit('agent_session_update', chunk(60));
        seen.emit('agent_turn_ended', { session_id: 's-vorel-code', stop_reason: 'end_turn', error: null });
        await vi.advanceTimersByTimeAsync(0);
      });
    } finally {
      vi.useRealTimers();
    }
    await settle();
    // One reduction per call would show 60 versions of the transcript.
    expect(shown.length).toBeLessThanOrEqual(Math.ceil(120 / UPDATE_INTERVAL_MS) + 1);
    const entries = seen.chat!.entries;
    expect(entries.map((e) => e.kind)).toEqual(['message', 'message']);
    expect(entries[1]).toMatchObject({ text: Array.from({ length: 61 }, (_, i) => `${i} `).join(''), streaming: false });
    expect(seen.chat!.isLoading).toBe(false);
  });
});

describe('memory of a finished transcript', () => {
  it('is handed back by the web process after a turn ends and when a new conversation replaces it, never per update', async () => {
    let asked = 0;
    window.__vorelGiveBackMemory = () => {
      asked++;
    };
    try {
      const native = host({});
      const seen = await openChat(native);
      await run(() => seen.chat!.sendMessage('Go'));
      asked = 0;
      await run(() => {
        for (let i = 0; i < 50; i++)
          seen.emit('agent_session_update', {
            sessionId: 's-vorel-code',
            update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: `${i} ` } },
          });
      });
      expect(asked).toBe(0);
      await run(() => seen.emit('agent_turn_ended', { session_id: 's-vorel-code', stop_reason: 'end_turn', error: null }));
      expect(asked).toBe(1);
      await run(() => seen.chat!.newSession());
      expect(seen.chat!.entries).toEqual([]);
      expect(asked).toBe(2);
    } finally {
      delete window.__vorelGiveBackMemory;
    }
  });
});
