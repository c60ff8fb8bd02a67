import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

import { useAccount } from '../account/AccountProvider';
import { useEnvironment } from '../account/EnvironmentProvider';
import type { ClaudeModes, PermissionRequestEvent, SessionSummary } from '../models/agent';
import { isCoupled, type AccountLook } from './accountCoupling';
import { backendStorageKey, deriveAutoApprove, deriveModelPicker, type ModelPicker } from './chatState';
import { storedChoice } from './choiceStorage';
import type { SlashCommand, TranscriptEntry } from './transcript';
import { useAccountCoupling } from './useAccountCoupling';
import { useBackendOperations } from './useBackendOperations';
import { useChatListeners } from './useChatListeners';
import { useSessionOperations } from './useSessionOperations';
import { useSessionReducer } from './useSessionReducer';

// All of the agent chat's state: the open session and its transcript, the
// earlier sessions of the folder, the backend and its sign-in, and the queue of
// permission requests. The windows only read it and call its operations; the
// provider composes the hooks that hold each part.

export { UPDATE_INTERVAL_MS } from './useSessionReducer';

export type ChatSize = 'compact' | 'expanded' | 'full';
export type { TranscriptEntry };

export interface ChatValue {
  entries: TranscriptEntry[];
  isOpen: boolean;
  size: ChatSize;
  isLoading: boolean;
  available: boolean;
  signedIn: boolean;
  cwd?: string;
  sessionId: string | null;
  sessions: SessionSummary[];
  title: string | null;
  modelPicker: ModelPicker | null;
  autoApprove: { configId: string; value: unknown } | null;
  commands: SlashCommand[];
  usage: { used: number; size: number } | null;
  permission: PermissionRequestEvent | null;
  problem: string | null;
  backend: string;
  backends: string[];
  claudeModes: ClaudeModes | null;
  toggleOpen(): void;
  setSize(size: ChatSize): void;
  sendMessage(text: string): void;
  stop(): void;
  newSession(): void;
  openSession(sessionId: string): void;
  signIn(): void;
  signOut(): void;
  selectBackend(backend: string): void;
  setClaudeMode(mode: 'subscription' | 'api-key'): void;
  saveClaudeKey(key: string): void;
  setConfigOption(configId: string, value: unknown): void;
  respondPermission(optionId: string): void;
}

const noop = () => {};

export const ChatContext = createContext<ChatValue>({
  entries: [],
  isOpen: false,
  size: 'compact',
  isLoading: false,
  available: true,
  signedIn: false,
  sessionId: null,
  sessions: [],
  title: null,
  modelPicker: null,
  autoApprove: null,
  commands: [],
  usage: null,
  permission: null,
  problem: null,
  backend: 'vorel-code',
  backends: ['vorel-code'],
  claudeModes: null,
  toggleOpen: noop,
  setSize: noop,
  sendMessage: noop,
  stop: noop,
  newSession: noop,
  openSession: noop,
  signIn: noop,
  signOut: noop,
  selectBackend: noop,
  setClaudeMode: noop,
  saveClaudeKey: noop,
  setConfigOption: noop,
  respondPermission: noop,
});

export function useChat(): ChatValue {
  return useContext(ChatContext);
}

/**
 * The few fields that the launcher button, the frame and the account screen read. They
 * change far less often than the transcript, so those readers are not rendered again
 * with every reduction of a streaming reply.
 */
export interface ChatGlance {
  isOpen: boolean;
  size: ChatSize;
  /** The transcript holds at least one entry. */
  hasEntries: boolean;
  available: boolean;
  signedIn: boolean;
  toggleOpen(): void;
}

export const ChatGlanceContext = createContext<ChatGlance>({
  isOpen: false,
  size: 'compact',
  hasEntries: false,
  available: true,
  signedIn: false,
  toggleOpen: noop,
});

export function useChatGlance(): ChatGlance {
  return useContext(ChatGlanceContext);
}

export function ChatProvider({ cwd, children }: { cwd?: string; children: ReactNode }) {
  const account = useAccount();
  const { current: environment } = useEnvironment();
  const email = account.user?.email?.toLowerCase();
  const [state, dispatch, queueUpdate] = useSessionReducer();
  const [isOpen, setIsOpen] = useState(false);
  const [size, setSize] = useState<ChatSize>('compact');
  const session = useSessionOperations(state, dispatch, cwd);
  const { sessions, stateRef, openedCwd, refreshSessions, openAgentSession, sendMessage, stop, setConfigOption, respondPermission } =
    session;
  const { available, backend, backends, claudeModes, ...backendOps } = useBackendOperations({
    dispatch,
    email,
    environment,
    logoutAccount: account.logout,
    session,
  });
  const { refreshStatus, refreshBackends, refreshClaudeModes, selectBackend, logoutBackend, authenticateBackend } = backendOps;
  const { signOut, setClaudeMode, saveClaudeKey } = backendOps;
  const look: AccountLook = {
    coupled: isCoupled(environment, available),
    loggedIn: account.loggedIn,
    accessToken: account.accessToken,
    email,
    signInCount: account.signInCount,
  };

  // At mount: the status first, then the three listeners, then the backends.
  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);

  useChatListeners(queueUpdate, dispatch, stateRef, refreshSessions);

  // Restores the account's stored backend whenever the account or the sign-in changes.
  useEffect(() => {
    void (async () => {
      const answer = await refreshBackends();
      if (!answer) return;
      const stored = storedChoice(email && backendStorageKey(email));
      if (stored && stored !== answer.active && answer.available.includes(stored as never)) void selectBackend(stored);
      else if (answer.active === 'claude') void refreshClaudeModes();
    })();
  }, [email, account.loggedIn, state.signedIn, refreshBackends, selectBackend, refreshClaudeModes]);

  useAccountCoupling({ look, environment, available, refreshStatus, logoutBackend, authenticateBackend });

  // Opens the folder's session when the window is shown and the backend can run.
  useEffect(() => {
    if (isOpen && cwd && state.signedIn && available && openedCwd.current !== cwd) void openAgentSession(false, null);
  }, [isOpen, cwd, state.signedIn, available, openAgentSession, openedCwd]);

  const toggleOpen = useCallback(() => setIsOpen((open) => !open), []);
  const newSession = useCallback(() => void openAgentSession(true, null), [openAgentSession]);
  const openSession = useCallback((id: string) => void openAgentSession(false, id), [openAgentSession]);
  const signIn = useCallback(() => void authenticateBackend(), [authenticateBackend]);

  const modelPicker = useMemo(() => deriveModelPicker(state.configOptions), [state.configOptions]);
  const autoApprove = useMemo(() => deriveAutoApprove(state.configOptions), [state.configOptions]);

  const value = useMemo<ChatValue>(
    () => ({
      entries: state.entries,
      isOpen,
      size,
      isLoading: state.isLoading,
      available,
      signedIn: state.signedIn,
      cwd,
      sessionId: state.sessionId,
      sessions,
      title: state.title,
      modelPicker,
      autoApprove,
      commands: state.commands,
      usage: state.usage,
      permission: state.permissions[0] ?? null,
      problem: state.problem,
      backend,
      backends,
      claudeModes,
      toggleOpen,
      setSize,
      sendMessage,
      stop,
      newSession,
      openSession,
      signIn,
      signOut: () => void signOut(),
      selectBackend: (next: string) => void selectBackend(next),
      setClaudeMode: (mode: 'subscription' | 'api-key') => void setClaudeMode(mode),
      saveClaudeKey: (key: string) => void saveClaudeKey(key),
      setConfigOption,
      respondPermission,
    }),
    [state, isOpen, size, available, cwd, sessions, modelPicker, autoApprove, backend, backends, claudeModes, toggleOpen, sendMessage, stop, newSession, openSession, signIn, signOut, selectBackend, setClaudeMode, saveClaudeKey, setConfigOption, respondPermission],
  );
  const hasEntries = state.entries.length > 0;
  const glance = useMemo<ChatGlance>(
    () => ({ isOpen, size, hasEntries, available, signedIn: state.signedIn, toggleOpen }),
    [isOpen, size, hasEntries, available, state.signedIn, toggleOpen],
  );
  return (
    <ChatContext.Provider value={value}>
      <ChatGlanceContext.Provider value={glance}>{children}</ChatGlanceContext.Provider>
    </ChatContext.Provider>
  );
}
