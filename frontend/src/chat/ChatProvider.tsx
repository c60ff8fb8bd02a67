import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

// A stand-in for the agent chat state until the chat lands: the window can be
// opened, closed and resized; the transcript stays empty.

export type ChatSize = 'compact' | 'expanded' | 'full';

/** One item of the transcript; the chat's own code defines its kinds. */
export interface TranscriptEntry {
  kind: string;
  id: string;
}

export interface ChatValue {
  entries: TranscriptEntry[];
  isOpen: boolean;
  size: ChatSize;
  isLoading: boolean;
  available: boolean;
  signedIn: boolean;
  cwd?: string;
  sessionId: string | null;
  problem: string | null;
  backend: string;
  toggleOpen(): void;
  setSize(size: ChatSize): void;
}

const ChatContext = createContext<ChatValue>({
  entries: [],
  isOpen: false,
  size: 'compact',
  isLoading: false,
  available: true,
  signedIn: false,
  sessionId: null,
  problem: null,
  backend: 'vorel-code',
  toggleOpen: () => {},
  setSize: () => {},
});

export function useChat(): ChatValue {
  return useContext(ChatContext);
}

export function ChatProvider({ cwd, children }: { cwd?: string; children: ReactNode }) {
  const [isOpen, setIsOpen] = useState(false);
  const [size, setSize] = useState<ChatSize>('compact');
  const toggleOpen = useCallback(() => setIsOpen((open) => !open), []);

  const value = useMemo<ChatValue>(
    () => ({
      entries: [],
      isOpen,
      size,
      isLoading: false,
      available: true,
      signedIn: false,
      cwd,
      sessionId: null,
      problem: null,
      backend: 'vorel-code',
      toggleOpen,
      setSize,
    }),
    [isOpen, size, cwd, toggleOpen],
  );
  return <ChatContext.Provider value={value}>{children}</ChatContext.Provider>;
}
