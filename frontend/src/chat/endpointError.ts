// Reads a failed prompt's text for a refusal of the model service, so the chat
// can show a plain title, the service's own message and, where paying helps,
// a way to the billing page. Anything else is handed back exactly as received.

export type NoticeKind = 'no_plan' | 'allowance' | 'budget' | 'endpoint' | 'raw';

export interface EndpointError {
  kind: NoticeKind;
  message: string;
  status?: number;
  title?: string;
}

const INTERNAL_PREFIX = 'Internal error: ';
const REFUSAL = /(?:LLM|models) endpoint returned (\d{3})[^:]*: ([\s\S]*)$/;

function classify(status: number, message: string): EndpointError {
  if (status === 402) return { kind: 'no_plan', status, message, title: 'Vorel Code Cloud needs a plan' };
  if (status === 429) {
    return /allowance/i.test(message)
      ? { kind: 'allowance', status, message, title: 'Monthly allowance used' }
      : { kind: 'budget', status, message, title: 'Request limit reached' };
  }
  return { kind: 'endpoint', status, message };
}

function tryJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The `error.message` of a JSON body when it is a non-empty string. */
function bodyMessage(body: string): string | undefined {
  const parsed = tryJson(body) as { error?: { message?: unknown } } | null | undefined;
  const message = parsed && typeof parsed === 'object' ? parsed.error?.message : undefined;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/**
 * The built-in agent may hand over a refusal still held as an object,
 * `{"message": ..., "status": 402}`; its status is read with the same table.
 */
function objectRefusal(text: string): EndpointError | undefined {
  const parsed = tryJson(text.trim());
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return undefined;
  const { message, status } = parsed as { message?: unknown; status?: unknown };
  if (typeof message !== 'string' || typeof status !== 'number' || !Number.isInteger(status)) return undefined;
  if (status < 100 || status > 999) return undefined;
  return classify(status, bodyMessage(message) ?? message);
}

export function parseEndpointError(text: string): EndpointError {
  let rest = text.startsWith(INTERNAL_PREFIX) ? text.slice(INTERNAL_PREFIX.length) : text;
  if (rest.trim().startsWith('"')) {
    const decoded = tryJson(rest.trim());
    if (typeof decoded === 'string') rest = decoded;
  }
  const match = REFUSAL.exec(rest);
  if (!match) return objectRefusal(rest) ?? { kind: 'raw', message: text };
  const status = Number(match[1]);
  const body = match[2].trim();
  return classify(status, bodyMessage(body) ?? body);
}

/** Whether paying would lift the refusal, so the notice offers the billing page. */
export function offersBilling(kind: NoticeKind): boolean {
  return kind === 'no_plan' || kind === 'allowance';
}
