// Records the agent host sends the chat: event payloads and command answers.

export type BackendId = 'vorel-code' | 'velt-code' | 'claude';

export interface AgentContentBlock {
  type: string;
  text?: string;
  [key: string]: unknown;
}

/** One `agent_session_update` payload; `update.sessionUpdate` names its kind. */
export interface SessionUpdateEvent {
  sessionId: string;
  update: { sessionUpdate: string; [key: string]: unknown };
  _meta?: unknown;
}

export interface PermissionOption {
  optionId: string;
  name: string;
  kind: string;
}

export interface PermissionRequestEvent {
  requestId: string;
  request: {
    sessionId: string;
    toolCall: { title?: string; content?: unknown[]; [key: string]: unknown };
    options: PermissionOption[];
  };
}

export interface TurnEndedEvent {
  session_id: string;
  stop_reason?: string | null;
  error?: string | null;
}

export interface SessionSummary {
  session_id: string;
  title: string | null;
  updated_at: string | null;
}

export interface OpenedSession {
  session_id: string;
  config_options: unknown[];
}

export interface AgentStatus {
  available: boolean;
  has_key: boolean;
}

export interface AgentBackends {
  available: BackendId[];
  active: BackendId;
}

/** Whether a Claude subscription can be used here, and the Claude mode in effect. */
export interface ClaudeModes {
  subscription: boolean;
  apiKey: boolean;
  active: 'subscription' | 'api-key' | string;
}
