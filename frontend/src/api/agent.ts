import { invoke } from '../lib/ipc';
import type { AgentBackends, AgentStatus, ClaudeModes, OpenedSession, SessionSummary } from '../models/agent';

// The agent host's commands; its three events arrive through `listen` of ./events.

export function agentStatus(): Promise<AgentStatus> {
  return invoke<AgentStatus>('agent_status', {});
}

export function agentListSessions(cwd: string): Promise<SessionSummary[]> {
  return invoke<SessionSummary[]>('agent_list_sessions', { cwd });
}

export function agentOpenSession(cwd: string, fresh: boolean, sessionId: string | null): Promise<OpenedSession> {
  return invoke<OpenedSession>('agent_open_session', { cwd, fresh, sessionId });
}

export function agentPrompt(sessionId: string, text: string): Promise<void> {
  return invoke<void>('agent_prompt', { sessionId, text });
}

export function agentCancel(sessionId: string): Promise<void> {
  return invoke<void>('agent_cancel', { sessionId });
}

/** Without a backend the host acts on the selected one. */
export function agentAuthenticate(backend?: string): Promise<void> {
  return invoke<void>('agent_authenticate', backend ? { backend } : {});
}

export function agentLogout(backend?: string): Promise<void> {
  return invoke<void>('agent_logout', backend ? { backend } : {});
}

export function agentBackends(): Promise<AgentBackends> {
  return invoke<AgentBackends>('agent_backends', {});
}

export function agentSelectBackend(backend: string): Promise<void> {
  return invoke<void>('agent_select_backend', { backend });
}

export function agentClaudeModes(): Promise<ClaudeModes> {
  return invoke<ClaudeModes>('agent_claude_modes', {});
}

export function agentClaudeSetMode(mode: string): Promise<void> {
  return invoke<void>('agent_claude_set_mode', { mode });
}

export function agentClaudeSetApiKey(apiKey: string): Promise<void> {
  return invoke<void>('agent_claude_set_api_key', { apiKey });
}

export function agentSetConfigOption(sessionId: string, configId: string, value: unknown): Promise<unknown[]> {
  return invoke<unknown[]>('agent_set_config_option', { sessionId, configId, value });
}

export function agentRespondPermission(requestId: string, optionId: string): Promise<void> {
  return invoke<void>('agent_respond_permission', { requestId, optionId });
}

export function agentForgetAccountToken(accessToken: string): Promise<boolean> {
  return invoke<boolean>('agent_forget_account_token', { accessToken });
}

export function agentSessionEmail(): Promise<string | null> {
  return invoke<string | null>('agent_session_email', {});
}

export function agentVersion(): Promise<string> {
  return invoke<string>('agent_version', {});
}
