import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

import { agentVersion } from '../api/agent';
import logo from '../assets/logo.svg';
import { ErrorAlert } from '../ui/ErrorAlert';
import { PulseRing } from '../ui/PulseRing';
import { ChevronDownIcon, CloseIcon, CollapseIcon, ExpandIcon, PlusIcon, SettingsIcon } from '../ui/icons';
import { Spinner } from '../ui/Spinner';
import { useIsNarrowWindow } from '../ui/useMediaQuery';
import { WorkingIndicator } from '../ui/WorkingIndicator';
import { BackendSelector, backendLabel, ChatSignInView } from './BackendViews';
import { useChat, type ChatSize } from './ChatProvider';
import { EndpointNotice } from './EndpointNotice';
import { activeToolLabel, matchingCommands, PermissionCard } from './ToolViews';
import type { TranscriptEntry } from './transcript';
import { TranscriptList } from './TranscriptList';
import { useCodeAreaRect, type Rect } from './useCodeAreaRect';

const SIZE_CYCLE: Record<ChatSize, { next: ChatSize; title: string }> = {
  compact: { next: 'expanded', title: 'Expand' },
  expanded: { next: 'full', title: 'Fill editor' },
  full: { next: 'compact', title: 'Collapse' },
};

const MAX_COMPOSER = 96;
const SLOW_START_MS = 5000;

/** In the "full" size the window covers the code area exactly. */
function coverStyle(box: Rect) {
  return {
    right: window.innerWidth - box.left - box.width,
    bottom: window.innerHeight - box.top - box.height,
    width: box.width,
    height: box.height,
  };
}

type Panel = 'history' | 'settings' | null;

/**
 * The floating panel in which the user talks to the coding agent about the open
 * repository. It exists only while open: the composer's text and the unfolded
 * panel start afresh at each opening, the conversation lives in the context.
 */
export function ChatWindow() {
  return useChat().isOpen ? <OpenChatWindow /> : null;
}

function OpenChatWindow() {
  const chat = useChat();
  const { size, setSize, toggleOpen, backend, available, signedIn, cwd, sessionId, isLoading, problem } = chat;
  const narrow = useIsNarrowWindow();
  const [text, setText] = useState('');
  const [panel, setPanel] = useState<Panel>(null);
  const [slowStart, setSlowStart] = useState(false);
  const [version, setVersion] = useState('');
  const composer = useRef<HTMLTextAreaElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const messages = useRef<HTMLDivElement>(null);
  const entriesRef = useRef(chat.entries);
  entriesRef.current = chat.entries;
  const name = backendLabel(backend);
  const ready = available && signedIn && Boolean(cwd) && Boolean(sessionId);
  const codeArea = useCodeAreaRect(size === 'full');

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

  useEffect(() => {
    setSlowStart(false);
    if (backend !== 'claude' || sessionId) return;
    const timer = setTimeout(() => setSlowStart(true), SLOW_START_MS);
    return () => clearTimeout(timer);
  }, [backend, sessionId]);

  useEffect(() => {
    if (narrow && size === 'full') setSize('compact');
  }, [narrow, size, setSize]);

  useLayoutEffect(() => {
    const element = composer.current;
    if (!element) return;
    if (text === '') {
      element.style.height = '';
      return;
    }
    element.style.height = 'auto';
    const border = element.offsetHeight - element.clientHeight;
    element.style.height = `${Math.min(MAX_COMPOSER, element.scrollHeight + border)}px`;
  }, [text, size]);

  // A conversation that has just opened shows its end at once, and stays there while
  // its entries finish laying out, until the reader scrolls or the transcript changes.
  const pinned = useRef<TranscriptEntry[] | null>(null);
  useLayoutEffect(() => {
    const root = messages.current;
    if (!root || !sessionId) return;
    pinned.current = entriesRef.current;
    let at = -1;
    const toEnd = () => {
      if (pinned.current === null) return;
      root.scrollTop = root.scrollHeight;
      at = root.scrollTop;
    };
    const release = () => {
      pinned.current = null;
    };
    const onScroll = () => {
      if (root.scrollTop < at - 1) release();
    };
    toEnd();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(toEnd);
    const watch = () => {
      observer?.disconnect();
      observer?.observe(root);
      for (const child of root.children) observer?.observe(child);
    };
    watch();
    const children = typeof MutationObserver === 'undefined' ? null : new MutationObserver(watch);
    children?.observe(root, { childList: true });
    const reader = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
    for (const name of reader) root.addEventListener(name, release, { passive: true });
    root.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      observer?.disconnect();
      children?.disconnect();
      for (const name of reader) root.removeEventListener(name, release);
      root.removeEventListener('scroll', onScroll);
    };
  }, [sessionId]);

  // Every change brings the end into view. While the last entry only grows (a reply
  // streaming in), the view follows it at once and before the frame is painted: a
  // smooth scroll, or one made after the paint, would repaint the whole transcript
  // again in the frames between two updates.
  const followed = useRef<{ entries: TranscriptEntry[]; permission: unknown } | null>(null);
  useLayoutEffect(() => {
    const before = followed.current;
    followed.current = { entries: chat.entries, permission: chat.permission };
    if (pinned.current === chat.entries && !chat.permission) return;
    pinned.current = null;
    const grew = before !== null && before.permission === chat.permission && growsLast(before.entries, chat.entries);
    end.current?.scrollIntoView?.(grew ? undefined : { behavior: 'smooth' });
  }, [chat.entries, chat.permission]);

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
  const send = () => {
    const trimmed = text.trim();
    if (!trimmed || isLoading || !ready) return;
    setText('');
    chat.sendMessage(trimmed);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // An Enter that ends an input method's composition belongs to that composition.
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const streaming = chat.entries.some((e) => e.kind === 'message' && e.streaming);
  const runningTool = [...chat.entries].reverse().find((e) => e.kind === 'tool' && e.status === 'in_progress');
  const chips = chat.commands.length > 0 ? matchingCommands(chat.commands, text) : [];
  const showFooter = chat.modelPicker || chat.autoApprove || (chat.usage && chat.usage.size > 0);
  const placeholder = size !== 'compact' && !narrow ? `Message ${name}… (Enter to send)` : `Message ${name}…`;

  let body;
  if (!available) {
    body = <Centered>Vorel Code isn't available on this platform yet.</Centered>;
  } else if (!signedIn) {
    body = (
      <ChatSignInView
        backend={backend}
        claudeModes={chat.claudeModes}
        onSignIn={chat.signIn}
        onSaveKey={chat.saveClaudeKey}
        onSetMode={chat.setClaudeMode}
        problem={problem}
      >
        <BackendSelector backend={backend} backends={chat.backends} onSelect={chat.selectBackend} />
      </ChatSignInView>
    );
  } else if (!cwd) {
    body = <Centered>Open a repository to chat about it.</Centered>;
  } else if (!sessionId) {
    body = problem ? (
      <div className="p-3">
        <ErrorAlert>{problem}</ErrorAlert>
      </div>
    ) : (
      <Centered>
        <Spinner />
        <span>{`Starting ${name}…`}</span>
        {slowStart && <span>The first start downloads Claude Code's ACP adapter. This takes a minute.</span>}
      </Centered>
    );
  } else {
    body = (
      <>
        <div ref={messages} className="chat-messages min-h-0 flex-1 overflow-y-auto px-3 py-2">
          {chat.entries.length === 0 ? (
            <div className="flex h-full flex-col">
              <Centered>Ask anything about this repository.</Centered>
            </div>
          ) : (
            <TranscriptList entries={chat.entries} cwd={cwd} sessionId={sessionId} scroller={messages} />
          )}
          {isLoading && !streaming && (
            <WorkingIndicator label={runningTool?.kind === 'tool' ? activeToolLabel(runningTool.title) : 'Working'} />
          )}
          {problem && <EndpointNotice text={problem} className="mb-2" />}
          <div ref={end} />
        </div>
        {chat.permission && (
          <div className="border-t border-hairline px-3 py-2">
            <PermissionCard key={chat.permission.requestId} request={chat.permission} cwd={cwd} onRespond={chat.respondPermission} />
          </div>
        )}
        {chips.length > 0 && (
          <div className="flex flex-wrap gap-1 px-3 pb-1">
            {chips.map((command) => (
              <button
                key={command.name}
                type="button"
                className="rounded-full border border-hairline px-2 py-0.5 text-[11px]"
                title={command.description}
                onClick={() => setText(`/${command.name} `)}
              >
                {`/${command.name}`}
              </button>
            ))}
          </div>
        )}
        <div className="flex items-end gap-2 border-t border-hairline px-3 py-2">
          <textarea
            ref={composer}
            rows={1}
            className="min-h-[28px] max-h-[96px] flex-1 resize-none rounded-ui border border-hairline bg-transparent px-2 py-1 text-[12px]"
            placeholder={placeholder}
            value={text}
            disabled={isLoading}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onKeyDown}
          />
          {isLoading ? (
            <button type="button" className="toolbar-button relative" title="Stop" aria-label="Stop" onClick={chat.stop}>
              <PulseRing />
              <span className="size-2.5 rounded-[2px] bg-current" />
            </button>
          ) : (
            <button
              type="button"
              className="toolbar-button"
              title="Send (Enter)"
              aria-label="Send (Enter)"
              disabled={text.trim() === ''}
              onClick={send}
            >
              <span aria-hidden="true">↑</span>
            </button>
          )}
        </div>
        {showFooter && (
          <div className="flex items-center gap-2 px-3 pb-2 text-[11px] text-ink-soft">
            {chat.modelPicker && (
              <select
                className="bg-transparent"
                value={String(chat.modelPicker.current ?? '')}
                disabled={isLoading}
                onChange={(event) => chat.setConfigOption(chat.modelPicker!.configId, event.target.value)}
              >
                {chat.modelPicker.options.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.name}
                  </option>
                ))}
              </select>
            )}
            {chat.autoApprove && (
              <label className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={chat.autoApprove.value === true}
                  onChange={(event) => chat.setConfigOption(chat.autoApprove!.configId, event.target.checked)}
                />
                Skip approval
              </label>
            )}
            <span className="flex-1" />
            {chat.usage && chat.usage.size > 0 && <span>{`${Math.round((chat.usage.used / chat.usage.size) * 100)}% of context`}</span>}
          </div>
        )}
      </>
    );
  }

  const cycle = SIZE_CYCLE[size];
  return (
    <div
      className="chat-window"
      data-size={size}
      role="dialog"
      aria-label={name}
      style={size === 'full' && codeArea ? coverStyle(codeArea) : undefined}
    >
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
      <div className="flex min-h-0 flex-1 flex-col">{body}</div>
    </div>
  );
}

/** Whether `next` differs from `prev` only in its last entry, a message still streaming. */
function growsLast(prev: TranscriptEntry[], next: TranscriptEntry[]): boolean {
  const last = next.length - 1;
  if (last < 0 || prev.length !== next.length || prev[last]?.id !== next[last].id) return false;
  const entry = next[last];
  if (entry.kind !== 'message' || !entry.streaming) return false;
  for (let i = 0; i < last; i++) if (prev[i] !== next[i]) return false;
  return true;
}

function Centered({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center text-body text-ink-soft">{children}</div>
  );
}
