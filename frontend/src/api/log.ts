import { invoke } from '../lib/ipc';

// Front-end records go through the same logging plugin as the back end's, with
// the calling function's location so a record can be traced to its source.

export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

// The log plugin numbers its levels from the most to the least verbose.
const LEVELS: Record<LogLevel, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

/** Writes one record to the application's log; `location` names the caller. */
export async function log(level: LogLevel, message: string, location?: string): Promise<void> {
  const args: Record<string, unknown> = { level: LEVELS[level], message };
  if (location !== undefined) args.location = location;
  await invoke('plugin:log|log', args);
}

/**
 * The calling function's location, "<function>@<file>:<line>:<column>", read
 * from a stack text captured two frames below the caller (the record function
 * and the level function sit between). Answers undefined when the stack has no
 * usable frame there.
 */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split('\n');
  if (stack.startsWith('Error')) {
    // "Error: …", then "at record (…)", "at logError (…)", then the caller.
    const line = lines[3]?.trim();
    if (!line) return undefined;
    const named = /^at (.+) \((.+):(\d+):(\d+)\)$/.exec(line);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const bare = /^at (.+):(\d+):(\d+)$/.exec(line);
    if (bare) return `<anonymous>@${bare[1]}:${bare[2]}:${bare[3]}`;
    return undefined;
  }
  // Engines that write "<function>@<file>:<line>:<column>" (the window's own).
  const frames = lines
    .map((line) => line.split('@'))
    .filter((parts) => parts[0] !== '' && !parts.join('@').includes('[native code]'));
  const frame = frames[2];
  if (!frame) return undefined;
  const joined = frame.filter((part) => part !== '').join('@');
  return joined === '' ? undefined : joined;
}

// Must stay a plain function called directly by the level functions (never in
// tail position), so the caller is always the third frame of the stack.
function record(level: LogLevel, message: string): void {
  let location: string | undefined;
  try {
    location = callerLocation(new Error().stack);
  } catch {
    location = undefined;
  }
  // Nobody waits for a log record, and a record that cannot be written is not
  // worth a second failure.
  log(level, message, location).catch(() => {});
}

export function logError(message: string): void {
  record('error', message);
}

export function logWarn(message: string): void {
  record('warn', message);
}

export function logDebug(message: string): void {
  record('debug', message);
}
