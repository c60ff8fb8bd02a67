// The state of the one open agent session as a pure reducer: opening with its
// generation (an older open's answer is void once a newer open or a reset has
// started), routing of the host's events, turn ends and the permission queue.

import type { PermissionRequestEvent, SessionUpdateEvent, TurnEndedEvent } from '../models/agent';
import {
  settleStreaming,
  takesUpdate,
  transcriptReduceAll,
  transcriptReducer,
  updateEffect,
  type OpenTarget,
  type SlashCommand,
  type TranscriptAction,
  type TranscriptEntry,
} from './transcript';

/** Compared exactly: the host's answer when the backend needs a sign-in. */
export const AUTH_REQUIRED = 'auth_required';

export const BACKEND_LABELS: Record<string, string> = {
  'vorel-code': 'Vorel Code',
  'velt-code': 'Velt Code',
  claude: 'Claude',
};

/** Where the backend chosen by an account is kept in the web view's storage. */
export function backendStorageKey(email: string): string {
  return `vorel.chat.backend.${email}`;
}

/** Where the Claude mode ("subscription" or "api-key") chosen by an account is kept. */
export function claudeModeStorageKey(email: string): string {
  return `vorel.chat.claude_mode.${email}`;
}

export interface SessionState {
  entries: TranscriptEntry[];
  openTarget: OpenTarget;
  openGeneration: number;
  sessionId: string | null;
  title: string | null;
  usage: { used: number; size: number } | null;
  commands: SlashCommand[];
  configOptions: unknown[];
  permissions: PermissionRequestEvent[];
  isLoading: boolean;
  signedIn: boolean;
  problem: string | null;
}

export const initialSessionState: SessionState = {
  entries: [],
  openTarget: { id: null, opening: false },
  openGeneration: 0,
  sessionId: null,
  title: null,
  usage: null,
  commands: [],
  configOptions: [],
  permissions: [],
  isLoading: false,
  signedIn: false,
  problem: null,
};

export type SessionAction =
  | { type: 'open_started'; sessionId: string | null }
  | { type: 'open_succeeded'; generation: number; sessionId: string; configOptions: unknown[] }
  | { type: 'open_failed'; generation: number; error: string }
  | { type: 'reset' }
  | { type: 'session_update'; event: SessionUpdateEvent }
  | { type: 'session_updates'; events: SessionUpdateEvent[] }
  | { type: 'permission_requested'; event: PermissionRequestEvent }
  | { type: 'permission_answered' }
  | { type: 'permissions_cleared' }
  | { type: 'turn_ended'; event: TurnEndedEvent; noticeId: string }
  | { type: 'prompt_sent'; id: string; text: string }
  | { type: 'prompt_failed'; error: string; noticeId: string }
  | { type: 'transcript'; action: TranscriptAction }
  | { type: 'signed_in'; signedIn: boolean }
  | { type: 'config_options'; options: unknown[] }
  | { type: 'problem'; problem: string | null };

function withTranscript(state: SessionState, action: TranscriptAction): SessionState {
  const entries = transcriptReducer(state.entries, action);
  return entries === state.entries ? state : { ...state, entries };
}

/** The host's session updates in order; the transcript's changes are applied together. */
function withUpdates(state: SessionState, events: readonly SessionUpdateEvent[]): SessionState {
  let next = state;
  const actions: TranscriptAction[] = [];
  for (const event of events) {
    if (!takesUpdate(state.openTarget, event)) continue;
    const effect = updateEffect(event.update);
    if (!effect) continue;
    switch (effect.type) {
      case 'transcript':
        actions.push(effect.action);
        break;
      case 'commands':
        next = { ...next, commands: effect.commands };
        break;
      case 'config_options':
        next = { ...next, configOptions: effect.options };
        break;
      case 'title':
        next = { ...next, title: effect.title };
        break;
      case 'usage':
        next = { ...next, usage: effect.usage };
        break;
    }
  }
  const entries = actions.length === 0 ? next.entries : transcriptReduceAll(next.entries, actions);
  return entries === next.entries ? next : { ...next, entries };
}

function cleared(state: SessionState): SessionState {
  return { ...state, entries: [], sessionId: null, title: null, usage: null, commands: [], permissions: [], isLoading: false };
}

export function sessionReducer(state: SessionState, action: SessionAction): SessionState {
  switch (action.type) {
    case 'open_started':
      // The configuration options stay until the answer replaces them.
      return {
        ...cleared(state),
        openGeneration: state.openGeneration + 1,
        openTarget: { id: action.sessionId, opening: true },
        problem: null,
      };
    case 'open_succeeded':
      if (action.generation !== state.openGeneration) return state;
      return {
        ...state,
        openTarget: { id: action.sessionId, opening: false },
        entries: settleStreaming(state.entries),
        sessionId: action.sessionId,
        configOptions: action.configOptions,
        signedIn: true,
      };
    case 'open_failed':
      if (action.generation !== state.openGeneration) return state;
      return {
        ...state,
        openTarget: { id: null, opening: false },
        ...(action.error === AUTH_REQUIRED ? { signedIn: false } : { problem: action.error }),
      };
    case 'reset':
      return {
        ...cleared(state),
        openGeneration: state.openGeneration + 1,
        openTarget: { id: null, opening: false },
        configOptions: [],
      };
    case 'session_update':
      return withUpdates(state, [action.event]);
    case 'session_updates':
      return withUpdates(state, action.events);
    case 'permission_requested':
      return { ...state, permissions: [...state.permissions, action.event] };
    case 'permission_answered':
      return state.permissions.length === 0 ? state : { ...state, permissions: state.permissions.slice(1) };
    case 'permissions_cleared':
      return state.permissions.length === 0 ? state : { ...state, permissions: [] };
    case 'turn_ended': {
      if (action.event.session_id !== state.openTarget.id) return state;
      const error = action.event.error ?? '';
      let next: SessionState = { ...state, entries: settleStreaming(state.entries), isLoading: false, permissions: [] };
      if (error === AUTH_REQUIRED) next = { ...next, signedIn: false };
      else if (error !== '') next = withTranscript(next, { type: 'notice', id: action.noticeId, text: error });
      return next;
    }
    case 'prompt_sent':
      if (state.sessionId === null) return state;
      return { ...withTranscript(state, { type: 'local_user', id: action.id, text: action.text }), isLoading: true };
    case 'prompt_failed': {
      const next = { ...state, isLoading: false };
      if (action.error === AUTH_REQUIRED) return { ...next, signedIn: false };
      return withTranscript(next, { type: 'notice', id: action.noticeId, text: action.error });
    }
    case 'transcript':
      return withTranscript(state, action.action);
    case 'signed_in':
      return state.signedIn === action.signedIn ? state : { ...state, signedIn: action.signedIn };
    case 'config_options':
      return { ...state, configOptions: action.options };
    case 'problem':
      return state.problem === action.problem ? state : { ...state, problem: action.problem };
  }
}

export interface ModelPicker {
  configId: string;
  current: unknown;
  options: { value: string; name: string }[];
}

interface ConfigOption {
  id?: unknown;
  type?: unknown;
  category?: unknown;
  currentValue?: unknown;
  options?: unknown;
}

/** The session's model choice: the first select option named or filed as "model", its groups flattened. */
export function deriveModelPicker(configOptions: unknown[]): ModelPicker | null {
  const option = (configOptions as ConfigOption[]).find(
    (o) => o && o.type === 'select' && (o.id === 'model' || o.category === 'model'),
  );
  if (!option || typeof option.id !== 'string') return null;
  const choices = Array.isArray(option.options) ? option.options : [];
  const flat = choices.flatMap((choice: { options?: unknown }) =>
    choice && Array.isArray(choice.options) ? choice.options : [choice],
  ) as { value: string; name: string }[];
  return { configId: option.id, current: option.currentValue, options: flat };
}

/** The session's first on/off option, shown as the skip-approval switch. */
export function deriveAutoApprove(configOptions: unknown[]): { configId: string; value: unknown } | null {
  const option = (configOptions as ConfigOption[]).find((o) => o && o.type === 'boolean');
  if (!option || typeof option.id !== 'string') return null;
  return { configId: option.id, value: option.currentValue };
}
