import { useCallback, useRef, useState } from 'react';

import * as agent from '../api/agent';
import { logError } from '../api/log';
import { failureText } from '../lib/errorToText';
import { giveBackMemory } from '../lib/webProcess';
import type { SessionSummary } from '../models/agent';
import { AUTH_REQUIRED, type SessionAction, type SessionState } from './chatState';
import { freshId } from './transcript';

/**
 * What the chat does with the folder's agent sessions: opening one (the newest
 * opening wins), forgetting it, listing the folder's earlier ones, and a turn's
 * prompt, stop, permission answer and option changes. The callbacks read the newest
 * state and folder through refs, so they are made once.
 */
export function useSessionOperations(state: SessionState, dispatch: (action: SessionAction) => void, cwd: string | undefined) {
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const stateRef = useRef(state);
  stateRef.current = state;
  const cwdRef = useRef(cwd);
  cwdRef.current = cwd;
  // The folder whose session is open or opening.
  const openedCwd = useRef<string | undefined>(undefined);
  const generation = useRef(0);

  const refreshSessions = useCallback(async () => {
    const folder = cwdRef.current;
    if (!folder) return;
    try {
      setSessions(await agent.agentListSessions(folder));
    } catch (error) {
      const text = failureText(error);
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
        const text = failureText(error);
        if (text !== AUTH_REQUIRED) logError(`agent_open_session failed: ${text}`);
        dispatch({ type: 'open_failed', generation: mine, error: text });
      }
    },
    [refreshSessions, dispatch],
  );

  const resetSession = useCallback(() => {
    generation.current++;
    openedCwd.current = undefined;
    setSessions([]);
    dispatch({ type: 'reset' });
    giveBackMemory();
  }, [dispatch]);

  /** Forgets the opened folder, and opens its last session again when the backend can run. */
  const reopen = useCallback(
    (canRun: boolean) => {
      openedCwd.current = undefined;
      if (canRun && cwdRef.current) void openAgentSession(false, null);
    },
    [openAgentSession],
  );

  const sendMessage = useCallback(
    (text: string) => {
      const sessionId = stateRef.current.sessionId;
      if (!sessionId) return;
      dispatch({ type: 'prompt_sent', id: freshId(), text });
      agent.agentPrompt(sessionId, text).catch((error) => {
        const failure = failureText(error);
        if (failure !== AUTH_REQUIRED) logError(`agent_prompt failed: ${failure}`);
        dispatch({ type: 'prompt_failed', error: failure, noticeId: freshId() });
      });
    },
    [dispatch],
  );

  const stop = useCallback(() => {
    const sessionId = stateRef.current.sessionId;
    if (!sessionId) return;
    agent
      .agentCancel(sessionId)
      .catch((error) => logError(`agent_cancel failed: ${failureText(error)}`))
      .finally(() => dispatch({ type: 'permissions_cleared' }));
  }, [dispatch]);

  const respondPermission = useCallback(
    (optionId: string) => {
      const first = stateRef.current.permissions[0];
      if (!first) return;
      dispatch({ type: 'permission_answered' });
      agent
        .agentRespondPermission(first.requestId, optionId)
        .catch((error) => logError(`agent_respond_permission failed: ${failureText(error)}`));
    },
    [dispatch],
  );

  const setConfigOption = useCallback(
    (configId: string, value: unknown) => {
      const sessionId = stateRef.current.sessionId;
      if (!sessionId) return;
      agent
        .agentSetConfigOption(sessionId, configId, value)
        .then((options) => dispatch({ type: 'config_options', options }))
        .catch((error) => {
          const text = failureText(error);
          logError(`agent_set_config_option failed: ${text}`);
          dispatch({ type: 'problem', problem: text });
        });
    },
    [dispatch],
  );

  return {
    sessions,
    stateRef,
    openedCwd,
    refreshSessions,
    openAgentSession,
    resetSession,
    reopen,
    sendMessage,
    stop,
    respondPermission,
    setConfigOption,
  };
}
