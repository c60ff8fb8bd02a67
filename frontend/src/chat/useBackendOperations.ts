import { useCallback, useRef, useState } from 'react';

import * as agent from '../api/agent';
import { logError } from '../api/log';
import { failureText } from '../lib/errorToText';
import type { ClaudeModes } from '../models/agent';
import { signOutEndsAccount } from './accountCoupling';
import { backendStorageKey, claudeModeStorageKey, type SessionAction } from './chatState';
import { storeChoice, storedChoice } from './choiceStorage';

const noop = () => {};

/** What the backend operations do to the folder's session. */
export interface SessionControl {
  resetSession(): void;
  reopen(canRun: boolean): void;
}

/**
 * The chat's backend and its sign-in: whether the agent can run here and is signed
 * in, the backends to choose from and the chosen one (kept per account), Claude's
 * modes and key, signing in and out. A change of backend or sign-in forgets the open
 * session and opens the folder's one again when the backend can run.
 */
export function useBackendOperations(options: {
  dispatch: (action: SessionAction) => void;
  email: string | undefined;
  environment: string;
  logoutAccount: () => Promise<void>;
  session: SessionControl;
}) {
  const { dispatch, email, environment, session } = options;
  const { resetSession, reopen } = session;
  const [available, setAvailable] = useState(true);
  const [backend, setBackend] = useState('vorel-code');
  const [backends, setBackends] = useState<string[]>(['vorel-code']);
  const [claudeModes, setClaudeModes] = useState<ClaudeModes | null>(null);

  // Read by callbacks that must see the newest values without being remade.
  const setProblem = useCallback((problem: string | null) => dispatch({ type: 'problem', problem }), [dispatch]);
  const emailRef = useRef(email);
  emailRef.current = email;
  const backendRef = useRef(backend);
  const environmentRef = useRef(environment);
  environmentRef.current = environment;
  const logoutAccount = useRef(options.logoutAccount);
  logoutAccount.current = options.logoutAccount;

  const refreshStatus = useCallback(async () => {
    try {
      const status = await agent.agentStatus();
      setAvailable(status.available);
      dispatch({ type: 'signed_in', signedIn: status.has_key });
      return status;
    } catch (error) {
      logError(`ChatProvider: agent_status failed: ${failureText(error)}`);
      return undefined;
    }
  }, [dispatch]);

  const refreshClaudeModes = useCallback(async () => {
    const stored = storedChoice(emailRef.current && claudeModeStorageKey(emailRef.current));
    if (stored) await agent.agentClaudeSetMode(stored).catch(noop);
    try {
      setClaudeModes(await agent.agentClaudeModes());
    } catch (error) {
      logError(`agent_claude_modes failed: ${failureText(error)}`);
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
      logError(`agent_backends failed: ${failureText(error)}`);
      return undefined;
    }
  }, [resetSession]);

  const authenticateBackend = useCallback(
    async (which?: string) => {
      setProblem(null);
      try {
        await agent.agentAuthenticate(which);
      } catch (error) {
        const text = failureText(error);
        logError(`agent_authenticate failed: ${text}`);
        setProblem(text);
        return;
      }
      await refreshStatus();
      reopen(true);
    },
    [setProblem, refreshStatus, reopen],
  );

  const selectBackend = useCallback(
    async (next: string) => {
      setProblem(null);
      try {
        await agent.agentSelectBackend(next);
      } catch (error) {
        const text = failureText(error);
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
      reopen(Boolean((await refreshStatus())?.has_key));
    },
    [setProblem, refreshBackends, resetSession, refreshClaudeModes, refreshStatus, reopen],
  );

  const setClaudeMode = useCallback(
    async (mode: 'subscription' | 'api-key') => {
      setProblem(null);
      try {
        await agent.agentClaudeSetMode(mode);
      } catch (error) {
        setProblem(failureText(error));
        return;
      }
      storeChoice(emailRef.current && claudeModeStorageKey(emailRef.current), mode);
      resetSession();
      await refreshClaudeModes();
      reopen(Boolean((await refreshStatus())?.has_key));
    },
    [setProblem, resetSession, refreshClaudeModes, refreshStatus, reopen],
  );

  const saveClaudeKey = useCallback(
    async (key: string) => {
      setProblem(null);
      try {
        await agent.agentClaudeSetApiKey(key);
      } catch (error) {
        // Never logged: the key must not reach the log by any path.
        setProblem(failureText(error));
        return;
      }
      await authenticateBackend();
    },
    [setProblem, authenticateBackend],
  );

  const logoutBackend = useCallback(
    async (which?: string) => {
      try {
        await agent.agentLogout(which);
      } catch (error) {
        const text = failureText(error);
        logError(`agent_logout failed: ${text}`);
        setProblem(text);
        return;
      }
      resetSession();
      await refreshStatus();
    },
    [setProblem, resetSession, refreshStatus],
  );

  // Against production the Vorel agent and the account sign out together; the
  // account follows even when the agent's sign-out failed.
  const signOut = useCallback(async () => {
    const endsAccount = signOutEndsAccount(environmentRef.current, backendRef.current);
    await logoutBackend();
    if (endsAccount) await logoutAccount.current();
  }, [logoutBackend]);

  return {
    available,
    backend,
    backends,
    claudeModes,
    refreshStatus,
    refreshBackends,
    refreshClaudeModes,
    authenticateBackend,
    selectBackend,
    setClaudeMode,
    saveClaudeKey,
    logoutBackend,
    signOut,
  };
}
