import { invoke } from './ipc';

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

// The log plugin numbers its levels from the most to the least verbose.
const LEVELS: Record<LogLevel, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

/** Writes one record to the application's log; `location` names the caller. */
export async function log(level: LogLevel, message: string, location?: string): Promise<void> {
  const args: Record<string, unknown> = { level: LEVELS[level], message };
  if (location !== undefined) args.location = location;
  await invoke('plugin:log|log', args);
}
