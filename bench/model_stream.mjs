// A model service fixture for agent-chat.mjs, on 127.0.0.1 only: POST .../chat/completions
// answers an OpenAI-style event stream of N one-delta chunks at R chunks per second (or as
// fast as the reader takes them),
// N and R read from the last user message ("stream N at R"). Each chunk's text is
// the wall time at which it was written ("<ms since the epoch, 3 decimals> "), so a
// reader anywhere on this machine can tell how long the chunk took to reach it; every
// 50th chunk also ends a paragraph ("\n\n"), as a model's long answer does.
// Other asks, for the page under bad input ((f) of agent-chat.mjs):
//   "bytes N": N chunks of one byte each, as fast as the reader takes them (words and
//     a paragraph break every ~500 bytes);
//   "big N": one chunk of N bytes of words, with no paragraph break;
//   "stall N": N stamped chunks at 1000 per second, then nothing more, the connection
//     held open until the reader goes.
// And for long replies of lines of one kind ((g) of agent-chat.mjs):
//   "lines KIND N": N bytes of whole lines at 256 KB per second, in chunks of at most
//     256 bytes (a longer line is a chunk of its own); KIND is "letter" (log lines that
//     start with a letter), "digit" (log lines that start with a date), "table" (rows of
//     a 20-column table under its header) or "list" (a list one level deeper on each
//     line, a thousand levels deep, again and again).
// It prints {"port": P} once listening, and runs until killed.
//   node bench/model_stream.mjs
import { createServer } from 'node:http';

const now = () => performance.timeOrigin + performance.now();

function lastUserText(body) {
  try {
    const messages = JSON.parse(body).messages ?? [];
    for (let i = messages.length - 1; i >= 0; i--) {
      const m = messages[i];
      if (m.role !== 'user') continue;
      if (typeof m.content === 'string') return m.content;
      if (Array.isArray(m.content)) return m.content.map((p) => p.text ?? '').join('');
    }
  } catch { /* not JSON */ }
  return '';
}

function frame(obj) {
  return `data: ${JSON.stringify(obj)}\n\n`;
}

const WORDS = 'the quick brown fox jumps over the lazy dog while a model writes on ';

// Writes each frame as the socket takes it (waiting for 'drain'), then calls end.
function pump(res, next, end) {
  let gone = false;
  res.on('close', () => { gone = true; });
  const go = () => {
    for (;;) {
      if (gone) return;
      const f = next();
      if (f === null) return end();
      if (!res.write(f)) return void res.once('drain', go);
    }
  };
  go();
}

const chunk = (content) => frame({ id: 'bench', object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content } }] });
const finish = (res) => {
  res.write(frame({ id: 'bench', object: 'chat.completion.chunk', choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }));
  res.end('data: [DONE]\n\n');
};

function badInput(res, kind, n) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  res.socket.setNoDelay(true);
  if (kind === 'bytes') {
    let i = 0;
    pump(res, () => {
      if (i >= n) return null;
      const at = i++ % 502;
      return chunk(at >= 500 ? '\n' : WORDS[at % WORDS.length]);
    }, () => finish(res));
  } else {
    let sent = false;
    pump(res, () => {
      if (sent) return null;
      sent = true;
      return chunk(WORDS.repeat(Math.ceil(n / WORDS.length)).slice(0, n));
    }, () => finish(res));
  }
}

const LINES = {
  letter: (i) => `request ${i} served from the cache in 12 ms for the user's session\n`,
  digit: (i) => `2026-12-19 07:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')} INFO request ${i} served in 12 ms\n`,
  table: (i) => (i === 0
    ? `| ${Array.from({ length: 20 }, (_, c) => `col ${c}`).join(' | ')} |\n|${' --- |'.repeat(20)}\n`
    : `| ${Array.from({ length: 20 }, (_, c) => `r${i}c${c}`).join(' | ')} |\n`),
  list: (i) => `${' '.repeat(2 * (i % 1000))}- level ${i % 1000}\n`,
};
const LINE_RATE = 256 * 1024;
const LINE_CHUNK = 256;

function lines(res, kind, n) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  res.socket.setNoDelay(true);
  const start = now();
  let sent = 0;
  let line = 0;
  let gone = false;
  res.on('close', () => { gone = true; });
  const next = () => {
    let text = '';
    while (sent + text.length < n) {
      const l = LINES[kind](line);
      if (text !== '' && text.length + l.length > LINE_CHUNK) break;
      text += l;
      line++;
    }
    return text.slice(0, n - sent);
  };
  // As in "stream": what is due by now on each wake-up, waiting for 'drain' when the reader falls behind.
  const tick = () => {
    if (gone) return;
    const due = Math.min(n, ((now() - start) * LINE_RATE) / 1000 + LINE_CHUNK);
    while (sent < due) {
      const text = next();
      sent += text.length;
      if (!res.write(chunk(text))) {
        res.once('drain', tick);
        return;
      }
    }
    if (sent < n) setTimeout(tick, 1);
    else finish(res);
  };
  tick();
}

const server = createServer((req, res) => {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"error":{"message":"not here"}}');
      return;
    }
    const ask = lastUserText(body);
    const kind = /^lines (letter|digit|table|list) (\d+)$/.exec(ask.trim());
    if (kind) {
      lines(res, kind[1], Number(kind[2]));
      return;
    }
    const odd = /^(bytes|big) (\d+)$/.exec(ask.trim());
    if (odd) {
      badInput(res, odd[1], Number(odd[2]));
      return;
    }
    // "stall N" is "stream N at 1000" whose end never comes.
    const stall = /^stall (\d+)$/.exec(ask.trim());
    const m = stall ? [null, stall[1], '1000'] : /stream (\d+) at (\d+)/.exec(ask);
    const total = m ? Number(m[1]) : 10;
    const rate = m ? Number(m[2]) : 1000;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.socket.setNoDelay(true);
    const start = now();
    let sent = 0;
    let gone = false;
    res.on('close', () => { gone = true; });
    // Every chunk due by now is written on each wake-up, stamped as it is written. A
    // write the socket cannot take yet waits for 'drain', as a server streaming a reply
    // does: without that, once the reader falls behind for a moment, the rest of a fast
    // reply piles up inside node until this loop ends and then goes out in bursts
    // between garbage collections, and the reader's time measures that instead.
    const tick = () => {
      if (gone) return;
      const due = Math.min(total, Math.floor(((now() - start) * rate) / 1000) + 1);
      while (sent < due) {
        const taken = res.write(chunk(`${now().toFixed(3)} ${sent % 50 === 49 ? '\n\n' : ''}`));
        sent++;
        if (!taken) {
          res.once('drain', tick);
          return;
        }
      }
      if (sent < total) {
        setTimeout(tick, 1);
        return;
      }
      // A stalled stream stays open, its end never sent, until the reader goes.
      if (!stall) finish(res);
    };
    tick();
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
