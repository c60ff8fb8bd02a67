// A scripted OpenAI-compatible model service on 127.0.0.1 for the chat tests. Each
// chat-completions request takes the next scripted reply (a streamed text, a tool call,
// a refusal with a status, or a stream held open until the client goes away); with
// none scripted it streams "Done.". GET /models lists two models. Every request is kept
// in `requests` with its method, path, authorization header and parsed body.
import http from 'node:http';

const MODELS = [{ id: 'velt-nova', object: 'model' }, { id: 'velt-swift', object: 'model' }];

const chunk = (delta, finish = null) => JSON.stringify({
  id: 'c', object: 'chat.completion.chunk', model: 'm', choices: [{ index: 0, delta, finish_reason: finish }],
});
const usage = JSON.stringify({ id: 'c', object: 'chat.completion.chunk', model: 'm', choices: [],
  usage: { prompt_tokens: 1200, completion_tokens: 40, total_tokens: 1240 } });

// A reply streaming `text` in pieces of `size` characters, `pauseMs` apart.
export function text(body, { size = 4, pauseMs = 15 } = {}) {
  const events = [chunk({ role: 'assistant', content: '' })];
  for (let i = 0; i < body.length; i += size) events.push(chunk({ content: body.slice(i, i + size) }));
  events.push(chunk({}, 'stop'), usage);
  return { events, pauseMs };
}

// A reply asking for one tool call, its arguments split over two chunks.
export function toolCall(name, args, id = `call_${Math.random().toString(36).slice(2, 10)}`) {
  const json = JSON.stringify(args);
  const half = Math.floor(json.length / 2);
  return {
    events: [
      chunk({ role: 'assistant', tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: json.slice(0, half) } }] }),
      chunk({ tool_calls: [{ index: 0, function: { arguments: json.slice(half) } }] }),
      chunk({}, 'tool_calls'), usage,
    ],
    pauseMs: 5,
  };
}

// A refusal: the status and a JSON body.
export function refusal(status, body) {
  return { status, body: JSON.stringify(body) };
}

// A stream that sends `first` and then holds until the client closes it.
export function held(first) {
  return { events: [chunk({ role: 'assistant', content: first })], hold: true };
}

export async function startModel() {
  const queue = [];
  const requests = [];
  const open = new Set();
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = null;
    try { body = raw ? JSON.parse(raw) : null; } catch { body = raw; }
    const url = new URL(req.url, 'http://x');
    requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, body });
    if (req.method === 'GET' && url.pathname.endsWith('/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ object: 'list', data: MODELS }));
    }
    if (req.method !== 'POST' || !url.pathname.endsWith('/chat/completions')) {
      res.writeHead(404, { 'content-type': 'application/json' });
      return res.end('{"error":{"message":"not found"}}');
    }
    const reply = queue.shift() ?? text('Done.');
    if (reply.status) {
      res.writeHead(reply.status, { 'content-type': 'application/json' });
      return res.end(reply.body);
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    open.add(res);
    res.on('close', () => open.delete(res));
    for (const event of reply.events) {
      if (res.destroyed) return;
      res.write(`data: ${event}\n\n`);
      if (reply.pauseMs) await new Promise((r) => setTimeout(r, reply.pauseMs));
    }
    if (reply.hold) return;  // left open: the client ends it
    res.end('data: [DONE]\n\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    push: (...replies) => queue.push(...replies),
    pending: () => queue.length,
    // Streams still open to a client.
    openStreams: () => open.size,
    // Chat-completions requests seen so far.
    completions: () => requests.filter((r) => r.path.endsWith('/chat/completions')),
    close: () => new Promise((resolve) => {
      for (const res of open) res.destroy();
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}
