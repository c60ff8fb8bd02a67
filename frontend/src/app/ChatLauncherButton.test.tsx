import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { ChatProvider, UPDATE_INTERVAL_MS } from '../chat/ChatProvider';
import { chatProbe } from '../chat/testChatProbe';
import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import { ChatLauncherButton } from './ChatLauncherButton';

// The launcher's icons count how often the launcher renders them.
const drawn = vi.hoisted(() => ({ count: 0 }));
vi.mock('../ui/icons', async (actual) => {
  const icons = await actual<typeof import('../ui/icons')>();
  return {
    ...icons,
    ChatIcon: (p: Parameters<typeof icons.ChatIcon>[0]) => (drawn.count++, icons.ChatIcon(p)),
    CloseIcon: (p: Parameters<typeof icons.CloseIcon>[0]) => (drawn.count++, icons.CloseIcon(p)),
  };
});

afterEach(() => removeBridge());

const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};

describe('the launcher button', () => {
  it('is not rendered again by the reductions of a streaming reply, only when what it shows changes', async () => {
    const { emit } = installBridge((cmd) => {
      switch (cmd) {
        case 'agent_status':
          return { available: true, has_key: true, model: '' };
        case 'agent_backends':
          return { available: ['vorel-code'], active: 'vorel-code' };
        case 'agent_open_session':
          return { session_id: 's1', config_options: [] };
        case 'agent_list_sessions':
          return [];
        default:
          return null;
      }
    });
    const { seen, Probe } = chatProbe();
    const view = await render(
      <ChatProvider cwd="/repo">
        <Probe />
        <ChatLauncherButton />
      </ChatProvider>,
    );
    try {
      await settle();
      await act(async () => seen.chat!.toggleOpen());
      await settle();
      await act(async () => seen.chat!.sendMessage('Go'));
      await settle();
      const before = drawn.count;
      const versions = new Set<unknown>();
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
      try {
        for (let i = 0; i < 20; i++) {
          await act(async () => {
            emit('agent_session_update', {
              sessionId: 's1',
              update: { sessionUpdate: 'agent_message_chunk', messageId: 'm1', content: { type: 'text', text: `${i} ` } },
            });
            await vi.advanceTimersByTimeAsync(UPDATE_INTERVAL_MS);
          });
          versions.add(seen.chat!.entries);
        }
      } finally {
        vi.useRealTimers();
      }
      // Twenty reductions reached the chat's own readers, none the launcher.
      expect(versions.size).toBe(20);
      expect(drawn.count).toBe(before);
      // Closing the window changes what it shows.
      await act(async () => seen.chat!.toggleOpen());
      expect(drawn.count).toBe(before + 1);
      expect(view.container.querySelector('.chat-fab__ring')).not.toBeNull();
    } finally {
      await view.unmount();
    }
  });
});
