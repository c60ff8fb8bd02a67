import { useEffect, useState } from 'react';

import { agentVersion } from '../api/agent';
import logo from '../assets/logo.svg';
import { ChevronDownIcon, CloseIcon, CollapseIcon, ExpandIcon, PlusIcon, SettingsIcon } from '../ui/icons';
import { BackendSelector } from './BackendViews';
import { useChat, type ChatSize } from './ChatProvider';

/**
 * The chat window's title bar: the backend's name, version and conversation title,
 * and the buttons for a new conversation, the earlier ones, the settings, the size
 * and closing; the list of earlier conversations and the settings unfold below it.
 */
export function ChatHeader({ name, ready, narrow }: { name: string; ready: boolean; narrow: boolean }) {
  const chat = useChat();
  const { size, setSize, toggleOpen, backend, available, signedIn, sessionId, isLoading } = chat;
  const [panel, setPanel] = useState<Panel>(null);
  const version = useAgentVersion(backend);

  // The list of earlier conversations folds on Escape, as other pop-overs do.
  useEffect(() => {
    if (panel !== 'history') return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      setPanel(null);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [panel]);

  const togglePanel = (which: Panel) => setPanel((open) => (open === which ? null : which));
  const cycle = SIZE_CYCLE[size];
  return (
    <>
      <div className="flex h-8 flex-none items-center gap-2 border-b border-hairline pl-3 pr-1 pointer-coarse:h-11">
        <img src={logo} alt="" width={16} height={16} />
        {/* Only the title gives way: the backend and its version always show whole. */}
        <span className="flex min-w-0 flex-1 items-baseline whitespace-nowrap text-[12px] font-medium text-ink-strong">
          <span className="flex-none">{name}</span>
          {version && <span className="ml-1 flex-none text-ink-soft">{`v${version}`}</span>}
          {chat.title && <span className="ml-1 min-w-0 truncate text-ink-soft" data-testid="chat-title">{`· ${chat.title}`}</span>}
        </span>
        {/* The buttons sit close together, so the name and version keep their room. */}
        <div className="flex flex-none items-center">
          {ready && (
            <>
              <button
                type="button"
                className="toolbar-button"
                title="New conversation"
                disabled={isLoading}
                onClick={() => {
                  setPanel(null);
                  chat.newSession();
                }}
              >
                <PlusIcon size={14} />
              </button>
              <button type="button" className="toolbar-button" title="Earlier conversations" onClick={() => togglePanel('history')}>
                <ChevronDownIcon size={14} />
              </button>
            </>
          )}
          {available && signedIn && (
            <button type="button" className="toolbar-button" title="Settings" onClick={() => togglePanel('settings')}>
              <SettingsIcon size={14} />
            </button>
          )}
          {(ready || (available && signedIn)) && <span className="mx-0.5 h-4 w-px bg-hairline" />}
          {!narrow && (
            <button type="button" className="toolbar-button" title={cycle.title} onClick={() => setSize(cycle.next)}>
              {size === 'full' ? <CollapseIcon size={14} /> : <ExpandIcon size={14} />}
            </button>
          )}
          <button type="button" className="toolbar-button" title="Close" onClick={toggleOpen}>
            <CloseIcon size={14} />
          </button>
        </div>
      </div>
      {panel === 'history' && (
        <div className="max-h-[10rem] flex-none overflow-y-auto border-b border-hairline py-1 text-[12px]">
          {chat.sessions.length === 0 ? (
            <p className="m-0 px-3 py-1 text-ink-soft">No earlier conversations in this folder for this account.</p>
          ) : (
            chat.sessions.map((session) => (
              <button
                key={session.session_id}
                type="button"
                data-current={session.session_id === sessionId}
                className="block w-full truncate px-3 py-1 text-left hover:bg-white/5 data-[current=true]:bg-white/8"
                onClick={() => {
                  setPanel(null);
                  chat.openSession(session.session_id);
                }}
              >
                {session.title || 'Untitled conversation'}
              </button>
            ))
          )}
        </div>
      )}
      {panel === 'settings' && (
        <div className="flex flex-none flex-col gap-2 border-b border-hairline px-3 py-2">
          <BackendSelector
            backend={backend}
            backends={chat.backends}
            onSelect={(next) => {
              setPanel(null);
              chat.selectBackend(next);
            }}
          />
          <button
            type="button"
            className="self-start text-[11px] text-ink-soft underline hover:text-ink-strong"
            onClick={() => {
              setPanel(null);
              chat.signOut();
            }}
          >
            {`Sign out of ${name}`}
          </button>
        </div>
      )}
    </>
  );
}

type Panel = 'history' | 'settings' | null;

const SIZE_CYCLE: Record<ChatSize, { next: ChatSize; title: string }> = {
  compact: { next: 'expanded', title: 'Expand' },
  expanded: { next: 'full', title: 'Fill editor' },
  full: { next: 'compact', title: 'Collapse' },
};

/** The agent's version for the header, asked afresh for each backend; empty until known. */
function useAgentVersion(backend: string) {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let current = true;
    setVersion('');
    agentVersion()
      .then((answer) => current && setVersion(typeof answer === 'string' ? answer : ''))
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [backend]);
  return version;
}
