import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';

import * as agent from '../api/agent';
import { listen } from '../api/events';
import { logError } from '../api/log';
import { useAccount } from '../account/AccountProvider';
import { useEnvironment } from '../account/EnvironmentProvider';
import { failureText } from '../lib/errorToText';
import { giveBackMemory } from '../lib/webProcess';
import { advancePulses, holdPulses, resumePulses } from '../ui/pulseClock';
import type { ClaudeModes, PermissionRequestEvent, SessionSummary, SessionUpdateEvent, TurnEndedEvent } from '../models/agent';
import {
  agentEmailDiffers,
  COUPLED_BACKEND,
  emailRule,
  initialCouplingMemory,
  isCoupled,
  signOutEndsAccount,
  signOutRule,
  takeDueSignIn,
  tokenRule,
  type AccountLook,
} from './accountCoupling';
import {
  AUTH_REQUIRED,
  backendStorageKey,
  claudeModeStorageKey,
  deriveAutoApprove,
  deriveModelPicker,
  initialSessionState,
  sessionReducer,
  type ModelPicker,
  type SessionAction,
  type SessionState,
} from './chatState';
import { freshId, type SlashCommand, type TranscriptEntry } from './transcript';

// All of the agent chat's state: the open session and its transcript, the
// earlier sessions of the folder, the backend and its sign-in, and the queue of
// permission requests. The windows only read it and call its operations.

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

const textOf = (error: unknown) => failureText(error);

function storedChoice(key: string | undefined): string | null {
  if (!key) return null;
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storeChoice(key: string | undefined, value: string): void {
  if (!key) return;
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the choice then lasts for this run only.
  }
}

/** The least time between two reductions of queued session updates: two frames. */
export const UPDATE_INTERVAL_MS = 33;

/**
 * The session reducer, with the host's session updates queued and reduced together
 * once the task that brought them is over: a loaded session's history arrives as
 * thousands of events. While a reply streams, the queue is reduced at most once every
 * two frames, so the transcript is rendered, laid out and painted half as often as the
 * updates' script calls come. Every other action takes the queue first, so the
 * reducer sees everything in the order it came.
 */
function useSessionReducer(): [SessionState, (action: SessionAction) => void, (event: SessionUpdateEvent) => void] {
  const [state, dispatchNow] = useReducer(sessionReducer, initialSessionState);
  const [queue] = useState(() => {
    let queued: SessionUpdateEvent[] = [];
    let lastFlush = -Infinity;
    const flush = () => {
      if (queued.length === 0) return;
      const events = queued;
      queued = [];
      dispatchNow({ type: 'session_updates', events });
    };
    // Only the timer's reductions pace the stream: after a turn end or any other
    // action, an update shows once the task that brought it is over.
    // While a reduction is due, the rings wait for its commit rather than paint alone.
    const onTimer = () => {
      if (queued.length > 0) lastFlush = performance.now();
      flush();
      resumePulses();
    };
    return {
      dispatch: (action: SessionAction) => {
        flush();
        dispatchNow(action);
      },
      add: (event: SessionUpdateEvent) => {
        if (queued.push(event) !== 1) return;
        holdPulses();
        setTimeout(onTimer, Math.max(0, lastFlush + UPDATE_INTERVAL_MS - performance.now()));
      },
    };
  });
  // The pulsing rings (the Stop button's) move in the commit of each reduction, so a
  // streaming reply's paint carries them and they ask for no rendering update of their own.
  useLayoutEffect(advancePulses, [state]);
  return [state, queue.dispatch, queue.add];
}

export function ChatProvider({ cwd, children }: { cwd?: string; children: ReactNode }) {
  const account = useAccount();
  const { current: environment } = useEnvironment();
  const email = account.user?.email?.toLowerCase();
  const [state, dispatch, queueUpdate] = useSessionReducer();
  const [isOpen, setIsOpen] = useState(false);
  const [size, setSize] = useState<ChatSize>('compact');
  const [available, setAvailable] = useState(true);
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [backend, setBackend] = useState('vorel-code');
  const [backends, setBackends] = useState<string[]>(['vorel-code']);
  const [claudeModes, setClaudeModes] = useState<ClaudeModes | null>(null);

  // Read by callbacks that must see the newest values without being remade.
  const setProblem = useCallback((problem: string | null) => dispatch({ type: 'problem', problem }), []);
  const stateRef = useRef(state);
  stateRef.current = state;
  const cwdRef = useRef(cwd);
  cwdRef.current = cwd;
  const emailRef = useRef(email);
  emailRef.current = email;
  const backendRef = useRef(backend);
  const environmentRef = useRef(environment);
  environmentRef.current = environment;
  const coupled = isCoupled(environment, available);
  const look: AccountLook = {
    coupled,
    loggedIn: account.loggedIn,
    accessToken: account.accessToken,
    email,
    signInCount: account.signInCount,
  };
  const lookRef = useRef(look);
  lookRef.current = look;
  const logoutAccount = useRef(account.logout);
  logoutAccount.current = account.logout;
  const coupling = useRef(initialCouplingMemory);
  // A chat that was replaced (after a sign-in or an environment change) leaves
  // the coupling to its successor.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const openedCwd = useRef<string | undefined>(undefined);
  const generation = useRef(0);

  const refreshStatus = useCallback(async () => {
    try {
      const status = await agent.agentStatus();
      setAvailable(status.available);
      dispatch({ type: 'signed_in', signedIn: status.has_key });
      return status;
    } catch (error) {
      logError(`ChatProvider: agent_status failed: ${textOf(error)}`);
      return undefined;
    }
  }, []);

  const refreshSessions = useCallback(async () => {
    const folder = cwdRef.current;
    if (!folder) return;
    try {
      setSessions(await agent.agentListSessions(folder));
    } catch (error) {
      const text = textOf(error);
      if (text !== AUTH_REQUIRED) logError(`agent_list_sessions failed: ${text}`);
    }
  }, []);

  const openAgentSession = useCallback(
    async (fresh: boolean, sessionId: string | null) => {
      const folder = cwdRef.current;
      if (!folder) return;
      const mine = ++generation.current;
      openedCwd.current = folder;
      dispatch({ type: 'open_started', sessionId });
      giveBackMemory();
      try {
        const opened = await agent.agentOpenSession(folder, fresh, sessionId);
        if (mine !== generation.current) return;
        dispatch({ type: 'open_succeeded', generation: mine, sessionId: opened.session_id, configOptions: opened.config_options ?? [] });
        void refreshSessions();
      } catch (error) {
        if (mine !== generation.current) return;
        openedCwd.current = undefined;
        const text = textOf(error);
        if (text !== AUTH_REQUIRED) logError(`agent_open_session failed: ${text}`);
        dispatch({ type: 'open_failed', generation: mine, error: text });
      }
    },
    [refreshSessions],
  );

  const resetSession = useCallback(() => {
    generation.current++;
    openedCwd.current = undefined;
    setSessions([]);
    dispatch({ type: 'reset' });
    giveBackMemory();
  }, []);

  const refreshClaudeModes = useCallback(async () => {
    const stored = storedChoice(emailRef.current && claudeModeStorageKey(emailRef.current));
    if (stored) await agent.agentClaudeSetMode(stored).catch(noop);
    try {
      setClaudeModes(await agent.agentClaudeModes());
    } catch (error) {
      logError(`agent_claude_modes failed: ${textOf(error)}`);
      setClaudeModes(null);
    }
  }, []);

  const refreshBackends = useCallback(async () => {
    try {
      const answer = await agent.agentBackends();
      setBackends(answer.available);
      if (answer.active !== backendRef.current) resetSession();
      backendRef.current = answer.active;
      setBackend(answer.active);
      return answer;
    } catch (error) {
      logError(`agent_backends failed: ${textOf(error)}`);
      return undefined;
    }
  }, [resetSession]);

  const reopen = useCallback(
    (status: { has_key: boolean } | undefined) => {
      openedCwd.current = undefined;
      if (status?.has_key && cwdRef.current) void openAgentSession(false, null);
    },
    [openAgentSession],
  );

  const authenticateBackend = useCallback(
    async (which?: string) => {
      setProblem(null);
      try {
        await agent.agentAuthenticate(which);
      } catch (error) {
        const text = textOf(error);
        logError(`agent_authenticate failed: ${text}`);
        setProblem(text);
        return;
      }
      await refreshStatus();
      openedCwd.current = undefined;
      if (cwdRef.current) void openAgentSession(false, null);
    },
    [refreshStatus, openAgentSession],
  );

  const selectBackend = useCallback(
    async (next: string) => {
      setProblem(null);
      try {
        await agent.agentSelectBackend(next);
      } catch (error) {
        const text = textOf(error);
        logError(`agent_select_backend failed: ${text}`);
        setProblem(text);
        void refreshBackends();
        return;
      }
      storeChoice(emailRef.current && backendStorageKey(emailRef.current), next);
      resetSession();
      backendRef.current = next;
      setBackend(next);
      if (next === 'claude') await refreshClaudeModes();
      reopen(await refreshStatus());
    },
    [refreshBackends, resetSession, refreshClaudeModes, refreshStatus, reopen],
  );

  const setClaudeMode = useCallback(
    async (mode: 'subscription' | 'api-key') => {
      setProblem(null);
      try {
        await agent.agentClaudeSetMode(mode);
      } catch (error) {
        setProblem(textOf(error));
        return;
      }
      storeChoice(emailRef.current && claudeModeStorageKey(emailRef.current), mode);
      resetSession();
      await refreshClaudeModes();
      reopen(await refreshStatus());
    },
    [resetSession, refreshClaudeModes, refreshStatus, reopen],
  );

  const saveClaudeKey = useCallback(
    async (key: string) => {
      setProblem(null);
      try {
        await agent.agentClaudeSetApiKey(key);
      } catch (error) {
        // Never logged: the key must not reach the log by any path.
        setProblem(textOf(error));
        return;
      }
      await authenticateBackend();
    },
    [authenticateBackend],
  );

  const logoutBackend = useCallback(
    async (which?: string) => {
      try {
        await agent.agentLogout(which);
      } catch (error) {
        const text = textOf(error);
        logError(`agent_logout failed: ${text}`);
        setProblem(text);
        return;
      }
      resetSession();
      await refreshStatus();
    },
    [resetSession, refreshStatus],
  );

  // Against production the Vorel agent and the account sign out together; the
  // account follows even when the agent's sign-out failed.
  const signOut = useCallback(async () => {
    const endsAccount = signOutEndsAccount(environmentRef.current, backendRef.current);
    await logoutBackend();
    if (endsAccount) await logoutAccount.current();
  }, [logoutBackend]);

  const sendMessage = useCallback((text: string) => {
    const sessionId = stateRef.current.sessionId;
    if (!sessionId) return;
    dispatch({ type: 'prompt_sent', id: freshId(), text });
    agent.agentPrompt(sessionId, text).catch((error) => {
      const failure = textOf(error);
      if (failure !== AUTH_REQUIRED) logError(`agent_prompt failed: ${failure}`);
      dispatch({ type: 'prompt_failed', error: failure, noticeId: freshId() });
    });
  }, []);

  const stop = useCallback(() => {
    const sessionId = stateRef.current.sessionId;
    if (!sessionId) return;
    agent
      .agentCancel(sessionId)
      .catch((error) => logError(`agent_cancel failed: ${textOf(error)}`))
      .finally(() => dispatch({ type: 'permissions_cleared' }));
  }, []);

  const respondPermission = useCallback((optionId: string) => {
    const first = stateRef.current.permissions[0];
    if (!first) return;
    dispatch({ type: 'permission_answered' });
    agent
      .agentRespondPermission(first.requestId, optionId)
      .catch((error) => logError(`agent_respond_permission failed: ${textOf(error)}`));
  }, []);

  const setConfigOption = useCallback((configId: string, value: unknown) => {
    const sessionId = stateRef.current.sessionId;
    if (!sessionId) return;
    agent
      .agentSetConfigOption(sessionId, configId, value)
      .then((options) => dispatch({ type: 'config_options', options }))
      .catch((error) => {
        const text = textOf(error);
        logError(`agent_set_config_option failed: ${text}`);
        setProblem(text);
      });
  }, []);

  // At mount: the status first, then the three listeners, then the backends.
  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);

  // The three events, registered once in this order; a registration that
  // completes after unmounting is removed at once.
  useEffect(() => {
    let gone = false;
    const unlisteners: (() => Promise<void>)[] = [];
    const keep = (unlisten: () => Promise<void>) => (gone ? void unlisten() : unlisteners.push(unlisten));
    (async () => {
      try {
        keep(await listen<SessionUpdateEvent>('agent_session_update', queueUpdate));
        keep(
          await listen<PermissionRequestEvent>('agent_permission_requested', (event) =>
            dispatch({ type: 'permission_requested', event }),
          ),
        );
        keep(
          await listen<TurnEndedEvent>('agent_turn_ended', (event) => {
            if (event.session_id !== stateRef.current.openTarget.id) return;
            dispatch({ type: 'turn_ended', event, noticeId: freshId() });
            giveBackMemory();
            void refreshSessions();
          }),
        );
      } catch (error) {
        logError(`ChatProvider: failed to set up agent listeners: ${textOf(error)}`);
      }
    })();
    return () => {
      gone = true;
      for (const unlisten of unlisteners) void unlisten();
    };
  }, [refreshSessions, queueUpdate]);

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

  // A new account token makes the host drop a Vorel agent sign-in made with it.
  useEffect(() => {
    const step = tokenRule(coupling.current, lookRef.current);
    coupling.current = step.memory;
    if (!step.forget) return;
    agent
      .agentForgetAccountToken(step.forget)
      .then((removed) => {
        if (removed === true) void refreshStatus();
      })
      .catch((error) => logError(`agent_forget_account_token failed: ${textOf(error)}`));
  }, [coupled, account.accessToken, refreshStatus]);

  // The account's sign-out signs the Vorel agent out.
  useEffect(() => {
    const step = signOutRule(coupling.current, lookRef.current);
    coupling.current = step.memory;
    if (step.signOutAgent) void logoutBackend(COUPLED_BACKEND);
  }, [coupled, account.loggedIn, logoutBackend]);

  // The Vorel agent signed in as someone else than the account signs out; a
  // sign-in of the account made during this run signs the agent in after it.
  useEffect(() => {
    const step = emailRule(coupling.current, lookRef.current);
    coupling.current = step.memory;
    if (!step.run) return;
    const accountEmail = lookRef.current.email;
    void (async () => {
      if (accountEmail) {
        let agentEmail: string | null = null;
        try {
          agentEmail = await agent.agentSessionEmail();
        } catch (error) {
          logError(`agent_session_email failed: ${textOf(error)}`);
        }
        if (!mounted.current) return;
        if (agentEmailDiffers(agentEmail, accountEmail)) await logoutBackend(COUPLED_BACKEND);
      }
      if (!mounted.current) return;
      const due = takeDueSignIn(coupling.current);
      coupling.current = due.memory;
      if (due.signIn) await authenticateBackend(COUPLED_BACKEND);
    })();
  }, [email, account.signInCount, environment, available, logoutBackend, authenticateBackend]);

  // Opens the folder's session when the window is shown and the backend can run.
  useEffect(() => {
    if (isOpen && cwd && state.signedIn && available && openedCwd.current !== cwd) void openAgentSession(false, null);
  }, [isOpen, cwd, state.signedIn, available, openAgentSession]);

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
