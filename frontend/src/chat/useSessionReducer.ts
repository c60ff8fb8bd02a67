import { startTransition, useLayoutEffect, useReducer, useState } from 'react';

import type { SessionUpdateEvent } from '../models/agent';
import { advancePulses, holdPulses, resumePulses } from '../ui/pulseClock';
import { initialSessionState, sessionReducer, type SessionAction, type SessionState } from './chatState';

/** The least time between two reductions of queued session updates: two frames. */
export const UPDATE_INTERVAL_MS = 33;

/**
 * The session reducer, with the host's session updates queued and reduced together
 * once the task that brought them is over: a loaded session's history arrives as
 * thousands of events. While a reply streams, the queue is reduced at most once every
 * two frames, so the transcript is rendered, laid out and painted half as often as the
 * updates' script calls come. Those reductions render as a transition, which the
 * page leaves for input every few milliseconds, so a long table streaming in does not
 * hold the reader's keys and clicks for its whole render. Every other action takes the
 * queue first, and waits behind a reduction that has not shown yet, so the reducer and
 * the reader see everything in the order it came.
 */
export function useSessionReducer(): [SessionState, (action: SessionAction) => void, (event: SessionUpdateEvent) => void] {
  const [state, dispatchNow] = useReducer(sessionReducer, initialSessionState);
  const [queue] = useState(() => {
    let queued: SessionUpdateEvent[] = [];
    let lastFlush = -Infinity;
    // A reduction given as a transition has not been committed yet.
    let behind = false;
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
      if (queued.length > 0) {
        behind = true;
        startTransition(flush);
      }
      resumePulses();
    };
    return {
      dispatch: (action: SessionAction) => {
        const reduce = () => {
          flush();
          dispatchNow(action);
        };
        // Rendered alone, the action would show before the updates that came ahead of it.
        if (behind) startTransition(reduce);
        else reduce();
      },
      committed: () => {
        behind = false;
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
  useLayoutEffect(() => {
    queue.committed();
    advancePulses();
  }, [queue, state]);
  return [state, queue.dispatch, queue.add];
}
