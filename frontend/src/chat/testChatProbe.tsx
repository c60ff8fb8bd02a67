import { useChat, type ChatValue } from './ChatProvider';

// Tests act on the chat from outside the tree: the probe, placed inside a
// ChatProvider, keeps the value of its latest render in `seen.chat`.

/** A probe component and the chat value it last rendered with. */
export function chatProbe(): { seen: { chat?: ChatValue }; Probe: () => null } {
  const seen: { chat?: ChatValue } = {};
  function Probe() {
    seen.chat = useChat();
    return null;
  }
  return { seen, Probe };
}
