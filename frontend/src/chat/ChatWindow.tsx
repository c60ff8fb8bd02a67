import logo from '../assets/logo.svg';
import { CloseIcon, ExpandIcon } from '../ui/icons';
import { useIsNarrowWindow } from '../ui/useMediaQuery';
import { useChat, type ChatSize } from './ChatProvider';

const NEXT_SIZE: Record<ChatSize, ChatSize> = { compact: 'expanded', expanded: 'full', full: 'compact' };

/** Stand-in for the agent chat window. */
export function ChatWindow() {
  const { isOpen, size, setSize, toggleOpen } = useChat();
  const narrow = useIsNarrowWindow();
  if (!isOpen) return null;
  return (
    <div className="chat-window" data-size={size} role="dialog" aria-label="Vorel Code">
      <div className="flex h-8 flex-none items-center gap-2 border-b border-hairline pl-3 pr-1 pointer-coarse:h-11">
        <img src={logo} alt="" width={16} height={16} />
        <span className="min-w-0 flex-1 truncate text-[12px] font-medium text-ink-strong">Vorel Code</span>
        {!narrow && (
          <button type="button" className="toolbar-button" title="Change size" onClick={() => setSize(NEXT_SIZE[size])}>
            <ExpandIcon size={14} />
          </button>
        )}
        <button type="button" className="toolbar-button" title="Close" onClick={toggleOpen}>
          <CloseIcon size={14} />
        </button>
      </div>
      <div className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center">
        <p className="m-0 text-body text-ink-soft">The agent chat isn't available in this build yet.</p>
      </div>
    </div>
  );
}
