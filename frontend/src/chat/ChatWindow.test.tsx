import { act, useState } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { CollapseIcon, ExpandIcon } from '../ui/icons';
import { flush, render } from '../lib/testRender';
import { ChatContext, ChatProvider, useChat, type ChatValue } from './ChatProvider';
import { ChatWindow } from './ChatWindow';
import { codeArea } from './testCodeArea';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
  document.getElementById('code-area')?.remove();
  vi.unstubAllGlobals();
});

function chatValue(over: Partial<ChatValue>): ChatValue {
  const fn = () => vi.fn();
  return {
    entries: [], isOpen: true, size: 'compact', isLoading: false, available: true, signedIn: true, cwd: '/repo',
    sessionId: 's1', sessions: [], title: null, modelPicker: null, autoApprove: null, commands: [], usage: null,
    permission: null, problem: null, backend: 'vorel-code', backends: ['vorel-code'], claudeModes: null,
    toggleOpen: fn(), setSize: fn(), sendMessage: fn(), stop: fn(), newSession: fn(), openSession: fn(), signIn: fn(),
    signOut: fn(), selectBackend: fn(), setClaudeMode: fn(), saveClaudeKey: fn(), setConfigOption: fn(), respondPermission: fn(),
    ...over,
  };
}

async function show(over: Partial<ChatValue>) {
  installBridge(() => '/home/u');
  const value = chatValue(over);
  view = await render(
    <ChatContext.Provider value={value}>
      <ChatWindow />
    </ChatContext.Provider>,
  );
  return value;
}

const type = async (textarea: HTMLTextAreaElement, text: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(textarea, text);
    textarea.dispatchEvent(new Event('input', { bubbles: true }));
  });
const key = async (textarea: HTMLTextAreaElement, shiftKey = false) =>
  act(async () => {
    textarea.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey, bubbles: true, cancelable: true }));
  });

describe('ChatWindow body', () => {
  it.each<[Partial<ChatValue>, string]>([
    [{ available: false }, "Vorel Code isn't available on this platform yet."],
    [{ signedIn: false }, 'Sign in to Vorel Code'],
    [{ cwd: undefined }, 'Open a repository to chat about it.'],
    [{ sessionId: null }, 'Starting Vorel Code…'],
    [{ sessionId: null, problem: 'no agent' }, 'no agent'],
    [{}, 'Ask anything about this repository.'],
  ])('%j', async (over, text) => {
    await show(over);
    expect(view!.container.textContent).toContain(text);
  });

  it('labels the working indicator with the running tool, none while a reply streams', async () => {
    await show({
      isLoading: true,
      entries: [{ kind: 'tool', id: 'tool:1', title: `${'r'.repeat(50)}\nmore`, toolKind: 'read', status: 'in_progress', content: [], locations: [] }],
    });
    expect(view!.container.textContent).toContain(`${'r'.repeat(48)}…`);
    await view!.unmount();
    await show({ isLoading: true, entries: [{ kind: 'message', id: 'm', role: 'assistant', text: 'hi', streaming: true }] });
    expect(view!.container.textContent).not.toContain('Working');
  });

  it('shows an empty history and the sign-out of the backend', async () => {
    await show({});
    await act(async () => view!.container.querySelector<HTMLButtonElement>('[title="Earlier conversations"]')!.click());
    expect(view!.container.textContent).toContain('No earlier conversations in this folder for this account.');
    await act(async () => view!.container.querySelector<HTMLButtonElement>('[title="Settings"]')!.click());
    expect(view!.container.textContent).toContain('Sign out of Vorel Code');
  });

  it('folds the earlier conversations on Escape', async () => {
    await show({ sessions: [{ session_id: 's1', title: 'First', updated_at: '' }] as ChatValue['sessions'] });
    await act(async () => view!.container.querySelector<HTMLButtonElement>('[title="Earlier conversations"]')!.click());
    expect(view!.container.querySelector('[data-current]')).not.toBeNull();
    await act(async () => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    expect(view!.container.querySelector('[data-current]')).toBeNull();
  });
});

describe('window size', () => {
  const box = () => {
    const style = view!.container.querySelector<HTMLElement>('.chat-window')!.style;
    return [style.right, style.bottom, style.width, style.height];
  };

  it('in "full" covers the code area exactly; without one, or in another size, the style sheet places it', async () => {
    vi.stubGlobal('innerWidth', 1280);
    vi.stubGlobal('innerHeight', 800);
    await show({ size: 'full' });
    expect(box()).toEqual(['', '', '', '']);
    await view!.unmount();

    codeArea({ top: 32, left: 240, width: 1040, height: 744 });
    await show({ size: 'full' });
    expect(box()).toEqual(['0px', '24px', '1040px', '744px']);
    await view!.unmount();
    await show({ size: 'expanded' });
    expect(box()).toEqual(['', '', '', '']);
  });
});

describe('size button', () => {
  it.each<[ChatValue['size'], string, ChatValue['size'], typeof ExpandIcon]>([
    ['compact', 'Expand', 'expanded', ExpandIcon],
    ['expanded', 'Fill editor', 'full', ExpandIcon],
    ['full', 'Collapse', 'compact', CollapseIcon],
  ])('the size button in %s reads %j, moves to %s and shows its icon', async (size, title, next, icon) => {
    const value = await show({ size });
    const button = view!.container.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
    expect(button.innerHTML).toBe(renderToStaticMarkup(icon({ size: 14 })));
    await act(async () => button.click());
    expect(value.setSize).toHaveBeenCalledWith(next);
  });
});

describe('slow start', () => {
  afterEach(() => vi.useRealTimers());

  it.each<[string, number, boolean]>([
    ['claude', 4999, false],
    ['claude', 5000, true],
    ['vorel-code', 60000, false],
  ])('starting %s, after %i ms the adapter hint shows: %s', async (backend, ms, shown) => {
    vi.useFakeTimers();
    await show({ backend, sessionId: null });
    await act(async () => vi.advanceTimersByTime(ms));
    expect(view!.container.textContent!.includes("The first start downloads Claude Code's ACP adapter. This takes a minute.")).toBe(shown);
  });
});

describe('narrow window', () => {
  it('turns "full" back to "compact" and leaves out the size button', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(max-width: 767px)',
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    const value = await show({ size: 'full' });
    expect(value.setSize).toHaveBeenCalledWith('compact');
    expect(view!.container.querySelector('button[title="Collapse"]')).toBeNull();
    expect(view!.container.querySelector('textarea')!.placeholder).toBe('Message Vorel Code…');
  });
});

describe('opening and closing', () => {
  it('starts each opening with an empty composer and every panel folded', async () => {
    installBridge(() => '/home/u');
    let toggle!: () => void;
    function Host() {
      const [isOpen, setIsOpen] = useState(true);
      toggle = () => setIsOpen((open) => !open);
      return (
        <ChatContext.Provider value={chatValue({ isOpen, toggleOpen: toggle })}>
          <ChatWindow />
        </ChatContext.Provider>
      );
    }
    view = await render(<Host />);
    await type(view.container.querySelector('textarea')!, 'a draft');
    await act(async () => view!.container.querySelector<HTMLButtonElement>('[title="Earlier conversations"]')!.click());
    expect(view.container.textContent).toContain('No earlier conversations');
    await act(async () => view!.container.querySelector<HTMLButtonElement>('[title="Close"]')!.click());
    expect(view.container.querySelector('.chat-window')).toBeNull();
    await act(async () => toggle());
    expect(view.container.querySelector('textarea')!.value).toBe('');
    expect(view.container.textContent).not.toContain('No earlier conversations');
  });
});

describe('following the transcript', () => {
  it('follows a growing reply at once, and scrolls smoothly to anything new', async () => {
    installBridge(() => '/home/u');
    const scrolls: unknown[] = [];
    const scrollIntoView = vi.fn(function (options?: unknown) {
      scrolls.push(options);
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollIntoView', { value: scrollIntoView, configurable: true, writable: true });
    try {
      const user = { kind: 'message' as const, id: 'u1', role: 'user' as const, text: 'Go', streaming: false };
      const reply = (text: string) => ({ kind: 'message' as const, id: 'm1', role: 'assistant' as const, text, streaming: true });
      let setEntries!: (entries: ChatValue['entries']) => void;
      function Host() {
        const [entries, set] = useState<ChatValue['entries']>([user, reply('a')]);
        setEntries = set;
        return (
          <ChatContext.Provider value={chatValue({ entries, isLoading: true })}>
            <ChatWindow />
          </ChatContext.Provider>
        );
      }
      view = await render(<Host />);
      scrolls.length = 0;
      await act(async () => setEntries([user, reply('ab')]));
      await act(async () => setEntries([user, reply('abc')]));
      expect(scrolls).toEqual([undefined, undefined]);
      const tool = { kind: 'tool' as const, id: 'tool:t1', title: 'Read', toolKind: 'read', status: 'pending', content: [], locations: [] };
      await act(async () => setEntries([user, { ...reply('abc'), streaming: false }, tool]));
      expect(scrolls).toEqual([undefined, undefined, { behavior: 'smooth' }]);
    } finally {
      delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });
});

describe('composer', () => {
  it('leaves an Enter that ends an input method composition to the composition', async () => {
    const value = await show({});
    const textarea = view!.container.querySelector('textarea')!;
    await type(textarea, '日本');
    await act(async () => {
      textarea.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
    });
    expect(value.sendMessage).not.toHaveBeenCalled();
    await key(textarea);
    expect(value.sendMessage).toHaveBeenCalledWith('日本');
  });

  it('sends trimmed text on Enter, keeps Shift+Enter and sends nothing for spaces', async () => {
    const value = await show({});
    const textarea = view!.container.querySelector('textarea')!;
    await type(textarea, '   ');
    await key(textarea);
    expect(value.sendMessage).not.toHaveBeenCalled();
    await type(textarea, '  hello  ');
    await key(textarea, true);
    expect(value.sendMessage).not.toHaveBeenCalled();
    await key(textarea);
    expect(value.sendMessage).toHaveBeenCalledWith('hello');
    expect(textarea.value).toBe('');
  });

  it('offers the matching slash commands as chips', async () => {
    await show({ commands: [{ name: 'init', description: 'Set up' }, { name: 'models', description: 'Pick' }] });
    const textarea = view!.container.querySelector('textarea')!;
    const chips = () => [...view!.container.querySelectorAll('button[title="Set up"], button[title="Pick"]')];
    await type(textarea, '/');
    expect(chips().map((c) => c.textContent)).toEqual(['/init', '/models']);
    await type(textarea, '/m');
    expect(chips().map((c) => c.textContent)).toEqual(['/models']);
    await act(async () => (chips()[0] as HTMLButtonElement).click());
    expect(textarea.value).toBe('/models ');
  });
});

function Probe({ onValue }: { onValue(value: ChatValue): void }) {
  onValue(useChat());
  return null;
}

/** A host with one backend, signed in, that opens session "s1". */
function oneSession(cmd: string): unknown {
  switch (cmd) {
    case 'agent_status': return { available: true, has_key: true };
    case 'agent_backends': return { available: ['vorel-code'], active: 'vorel-code' };
    case 'agent_open_session': return { session_id: 's1', config_options: [] };
    case 'agent_list_sessions': return [];
    default: return null;
  }
}

describe('ChatProvider with the host', () => {
  it('opens a session, streams a reply, queues a permission and ends the turn once', async () => {
    const calls: [string, unknown][] = [];
    const { emit } = installBridge((cmd, args) => {
      calls.push([cmd, args]);
      switch (cmd) {
        case 'agent_status': return { available: true, has_key: true };
        case 'agent_backends': return { available: ['vorel-code', 'velt-code'], active: 'vorel-code' };
        case 'agent_open_session': return { session_id: 's1', config_options: [] };
        case 'agent_list_sessions': return [{ session_id: 's1', title: 'Hi', updated_at: null }];
        default: return null;
      }
    });
    let chat!: ChatValue;
    view = await render(
      <ChatProvider cwd="/repo">
        <Probe onValue={(value) => (chat = value)} />
      </ChatProvider>,
    );
    await flush();
    await act(async () => chat.toggleOpen());
    await flush();
    expect(chat.sessionId).toBe('s1');
    await act(async () => chat.sendMessage('hi'));
    await act(async () => {
      emit('agent_session_update', { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'yo' } } });
      emit('agent_session_update', { sessionId: 'other', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'no' } } });
      emit('agent_permission_requested', { requestId: 'r1', request: { sessionId: 's1', toolCall: { title: 'Write' }, options: [] } });
    });
    expect(chat.isLoading).toBe(true);
    expect(chat.permission?.requestId).toBe('r1');
    await act(async () => chat.respondPermission('allow'));
    expect(calls).toContainEqual(['agent_respond_permission', { requestId: 'r1', optionId: 'allow' }]);
    await act(async () => emit('agent_turn_ended', { session_id: 's1', stop_reason: 'end_turn', error: null }));
    await flush();
    expect(chat.isLoading).toBe(false);
    expect(chat.entries.map((e) => ('text' in e ? e.text : e.kind))).toEqual(['hi', 'yo']);
    expect(chat.sessions).toHaveLength(1);
  });

  it('at mount reads the status, then registers its listeners in order, then reads the backends', async () => {
    const { bridge } = installBridge((cmd) => (cmd === 'agent_status' ? { available: true, has_key: false } : null));
    view = await render(<ChatProvider cwd="/repo">{null}</ChatProvider>);
    await flush();
    const order = (cmd: string) => bridge.invoke.mock.invocationCallOrder[bridge.invoke.mock.calls.findIndex((c) => c[0] === cmd)];
    const listens = bridge.listen.mock.calls.map((c) => c[0]);
    expect(listens).toEqual(['agent_session_update', 'agent_permission_requested', 'agent_turn_ended']);
    const firstListen = bridge.listen.mock.invocationCallOrder[0];
    expect(order('agent_status')).toBeLessThan(firstListen);
    expect(firstListen).toBeLessThan(order('agent_backends'));
  });

  it('applies a burst of updates together, in order with the events around it', async () => {
    const { emit } = installBridge(oneSession);
    let chat!: ChatValue;
    view = await render(
      <ChatProvider cwd="/repo">
        <Probe onValue={(value) => (chat = value)} />
      </ChatProvider>,
    );
    await flush();
    await act(async () => chat.toggleOpen());
    await flush();
    const chunk = (text: string, messageId: string) =>
      emit('agent_session_update', { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text }, messageId } });
    await act(async () => chat.sendMessage('go'));
    // The turn's end comes in the same task as its last updates: it still ends after them.
    await act(async () => {
      for (let i = 0; i < 500; i++) chunk(`${i} `, `m${i % 3}`);
      emit('agent_turn_ended', { session_id: 's1', stop_reason: 'end_turn', error: null });
    });
    expect(chat.isLoading).toBe(false);
    expect(chat.entries.map((e) => (e.kind === 'message' ? `${e.role}${e.streaming ? '~' : ''}` : e.kind))).toEqual([
      'user',
      'assistant',
      'assistant',
      'assistant',
    ]);
    expect(chat.entries[1]).toMatchObject({ id: 'm0', text: expect.stringMatching(/^0 3 6 .* 498 $/) });
    // An update on its own shows once the task that brought it is over.
    await act(async () => chunk('late', 'm9'));
    await flush();
    expect(chat.entries.at(-1)).toMatchObject({ id: 'm9', text: 'late', streaming: true });
  });
});

describe("the Stop button's pulsing ring", () => {
  /** A window on a session, with a prompt sent and the reply still to come, under fake timers. */
  async function waitingForReply() {
    const { emit } = installBridge(oneSession);
    let chat!: ChatValue;
    view = await render(
      <ChatProvider cwd="/repo">
        <Probe onValue={(value) => (chat = value)} />
        <ChatWindow />
      </ChatProvider>,
    );
    await flush();
    await act(async () => chat.toggleOpen());
    await flush();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    await act(async () => {
      chat.sendMessage('go');
      await vi.advanceTimersByTimeAsync(0);
    });
    const ring = view!.container.querySelector<HTMLElement>('button[aria-label="Stop"] .chat-fab__ring')!;
    expect(ring).not.toBeNull();
    /** Lets `ms` pass a millisecond at a time, sending a chunk every `every` ms; what changed, step by step. */
    const steps = async (ms: number, every = 0) => {
      const seen: { reduced: boolean; moved: boolean }[] = [];
      for (let t = 0; t < ms; t++) {
        const entries = chat.entries;
        const look = ring.style.cssText;
        await act(async () => {
          if (every && t % every === 0) {
            emit('agent_session_update', { sessionId: 's1', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: `${t} ` }, messageId: 'm1' } });
          }
          await vi.advanceTimersByTimeAsync(1);
        });
        seen.push({ reduced: chat.entries !== entries, moved: ring.style.cssText !== look });
      }
      return seen;
    };
    // The turn's end, and a moment for what was already due (the stream's last pacing timer).
    const end = async () =>
      act(async () => {
        emit('agent_turn_ended', { session_id: 's1', stop_reason: 'end_turn', error: null });
        await vi.advanceTimersByTimeAsync(100);
      });
    return { ring, steps, end };
  }

  afterEach(() => {
    vi.useRealTimers();
  });

  it('moves only with the transcript while a reply streams, on its own while the reply waits, and leaves no timer behind', async () => {
    const { ring, steps, end } = await waitingForReply();
    const waiting = await steps(400);
    // A pulse of 1.8 s drawn some 25 times a second while nothing else repaints.
    expect(waiting.filter((s) => s.moved).length).toBeGreaterThanOrEqual(8);
    expect(ring.style.transform).toMatch(/^scale\(1\.[0-9]+\)$/);
    // 1,000 chunks a second: the transcript is reduced every other frame and the ring
    // moves in those same tasks, never between them.
    const streaming = await steps(400, 1);
    const moves = streaming.filter((s) => s.moved).length;
    expect(moves).toBeGreaterThanOrEqual(8);
    expect(streaming.filter((s) => s.moved && !s.reduced)).toEqual([]);
    await end();
    expect(ring.isConnected).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stands still when the user asks for reduced motion', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(prefers-reduced-motion: reduce)',
      addEventListener() {},
      removeEventListener() {},
    }));
    const { ring, steps, end } = await waitingForReply();
    const seen = [...(await steps(200)), ...(await steps(200, 1))];
    expect(seen.some((s) => s.reduced)).toBe(true);
    expect(seen.filter((s) => s.moved)).toEqual([]);
    expect(ring.style.cssText).toBe('');
    await end();
    expect(vi.getTimerCount()).toBe(0);
  });
});
