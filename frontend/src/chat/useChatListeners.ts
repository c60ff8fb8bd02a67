import { useEffect, type RefObject } from 'react';

import { listen } from '../api/events';
import { logError } from '../api/log';
import { failureText } from '../lib/errorToText';
import { giveBackMemory } from '../lib/webProcess';
import type { PermissionRequestEvent, SessionUpdateEvent, TurnEndedEvent } from '../models/agent';
import type { SessionAction, SessionState } from './chatState';
import { freshId } from './transcript';

/**
 * The agent host's three events, registered once in this order: session updates go
 * to the batching queue, permission questions and the end of a turn (of the session
 * being opened only) to the reducer. A registration that completes after unmounting
 * is removed at once.
 */
export function useChatListeners(
  queueUpdate: (event: SessionUpdateEvent) => void,
  dispatch: (action: SessionAction) => void,
  stateRef: RefObject<SessionState>,
  refreshSessions: () => Promise<void>,
) {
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
        logError(`ChatProvider: failed to set up agent listeners: ${failureText(error)}`);
      }
    })();
    return () => {
      gone = true;
      for (const unlisten of unlisteners) void unlisten();
    };
  }, [refreshSessions, queueUpdate, dispatch, stateRef]);
}
