import { useEffect, useRef, useState, type ReactNode } from 'react';

import { ErrorAlert } from '../ui/ErrorAlert';
import { Spinner } from '../ui/Spinner';
import { useIsNarrowWindow } from '../ui/useMediaQuery';
import { WorkingIndicator } from '../ui/WorkingIndicator';
import { BackendSelector, backendLabel, ChatSignInView } from './BackendViews';
import { ChatComposer } from './ChatComposer';
import { ChatHeader } from './ChatHeader';
import { useChat } from './ChatProvider';
import { EndpointNotice } from './EndpointNotice';
import { PermissionBar } from './PermissionBar';
import { activeToolLabel } from './ToolViews';
import { TranscriptList } from './TranscriptList';
import { useCodeAreaRect, type Rect } from './useCodeAreaRect';
import { useStickToBottom } from './useStickToBottom';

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
  const { size, setSize, backend, available, signedIn, cwd, sessionId, isLoading, problem } = chat;
  const narrow = useIsNarrowWindow();
  const [text, setText] = useState('');
  const [slowStart, setSlowStart] = useState(false);
  const end = useRef<HTMLDivElement>(null);
  const messages = useRef<HTMLDivElement>(null);
  const name = backendLabel(backend);
  const ready = available && signedIn && Boolean(cwd) && Boolean(sessionId);
  const codeArea = useCodeAreaRect(size === 'full');

  useEffect(() => {
    setSlowStart(false);
    if (backend !== 'claude' || sessionId) return;
    const timer = setTimeout(() => setSlowStart(true), SLOW_START_MS);
    return () => clearTimeout(timer);
  }, [backend, sessionId]);

  useEffect(() => {
    if (narrow && size === 'full') setSize('compact');
  }, [narrow, size, setSize]);

  useStickToBottom(messages, end, sessionId, chat.entries, chat.permission);

  const streaming = chat.entries.some((e) => e.kind === 'message' && e.streaming);
  const runningTool = [...chat.entries].reverse().find((e) => e.kind === 'tool' && e.status === 'in_progress');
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
        {chat.permission && <PermissionBar request={chat.permission} cwd={cwd} onRespond={chat.respondPermission} />}
        <ChatComposer text={text} setText={setText} placeholder={placeholder} ready={ready} />
      </>
    );
  }

  return (
    <div
      className="chat-window"
      data-size={size}
      role="dialog"
      aria-label={name}
      style={size === 'full' && codeArea ? coverStyle(codeArea) : undefined}
    >
      <ChatHeader name={name} ready={ready} narrow={narrow} />
      <div className="flex min-h-0 flex-1 flex-col">{body}</div>
    </div>
  );
}

function Centered({ children }: { children: ReactNode }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center text-body text-ink-soft">{children}</div>
  );
}
