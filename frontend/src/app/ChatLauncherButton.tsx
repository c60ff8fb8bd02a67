import { useChatGlance } from '../chat/ChatProvider';
import { ChatIcon, CloseIcon } from '../ui/icons';
import { shortcutLabel, useWindowShortcut } from '../ui/shortcuts';

/** The round button that opens and closes the chat window (Ctrl+K does the same). */
export function ChatLauncherButton() {
  const { isOpen, size, hasEntries, toggleOpen } = useChatGlance();
  // The shortcut works even while the button itself is hidden.
  useWindowShortcut('k', () => toggleOpen());

  if (isOpen && size === 'full') return null;
  const label = shortcutLabel('K');
  const name = label ? `vorel (${label})` : 'vorel';
  return (
    <div className="chat-fab">
      <button
        type="button"
        className="chat-fab__button"
        data-open={isOpen}
        title={name}
        aria-label={name}
        aria-expanded={isOpen}
        onClick={toggleOpen}
      >
        {!isOpen && hasEntries && <span className="chat-fab__ring" aria-hidden="true" />}
        {isOpen ? <CloseIcon size={20} /> : <ChatIcon size={22} />}
      </button>
      <span className="chat-fab__tooltip" aria-hidden="true">
        vorel{label && <span className="text-ink-muted"> ({label})</span>}
      </span>
    </div>
  );
}
