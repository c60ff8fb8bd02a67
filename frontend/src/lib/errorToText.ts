import { isErrorResponse } from '../models/errors';

// Display text of a failed local command: the serialised command error (a unit
// variant as its name, a variant with data as a one-key object), a plain error
// text, or anything else a promise may reject with.

const KNOWN_TEXTS: Record<string, string> = {
  UnsupportedFileType: 'Binary or unreadable file.',
  NoProfile: "The workspace isn't ready yet. Try again in a moment.",
};

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    // Objects without a prototype cannot be turned into text.
    return 'Unknown error';
  }
}

/** Never throws: any value gives some text. */
export function errorToText(value: unknown): string {
  if (typeof value === 'string') {
    return Object.prototype.hasOwnProperty.call(KNOWN_TEXTS, value) ? KNOWN_TEXTS[value] : value;
  }
  // A script error reads best as "Name: message", whatever fields a subclass adds.
  if (value instanceof Error) return plainText(value);
  if (value !== null && typeof value === 'object') {
    let key: string | undefined;
    let inner: unknown;
    try {
      key = Object.keys(value)[0];
      if (key !== undefined) inner = (value as Record<string, unknown>)[key];
    } catch {
      return plainText(value);
    }
    if (key === undefined) return plainText(value);
    if (key === 'RepoMissing' && typeof inner === 'string') return `${inner} is missing from disk.`;
    if (key === 'OutsideWorkspace') return 'That is outside the open repository.';
    if (typeof inner === 'string') return inner;
    return key;
  }
  return plainText(value);
}

/**
 * Text of a failure for log records: a service error by its message, anything
 * else by `errorToText`.
 */
export function failureText(value: unknown): string {
  return isErrorResponse(value) ? value.message : errorToText(value);
}

/** A value as JSON for a log line; falls back to its text when it has no JSON form. */
export function asJson(value: unknown): string {
  try {
    if (value instanceof Error) return JSON.stringify(String(value));
    const json = JSON.stringify(value);
    return json === undefined ? plainText(value) : json;
  } catch {
    return plainText(value);
  }
}
