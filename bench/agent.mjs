// The built-in agent's core against simple peers on the same data, side by side:
//   (a) a model stream's line, from the fixture's write to the agent_message_chunk
//       the test client receives (p50, p99 over 10,000 lines)   vs  curl -N on the same stream
//   (b) saving a 10 MB history, and building one request body from it
//                                                              vs  Python json.dumps + write + fsync + rename
//   (c) listing 1,000 stored sessions (about 200 MB)            vs  Python reading, parsing and sorting them
//       loading one 45 MB session of code-like text: peak memory against the file's size (goal 4x)
//   (d) the workspace tools on the local disk:
//       list_directory of 100,000 entries                      vs  ls -f | LC_ALL=C sort
//       read_file of a 10 MB file                              vs  cat
//       run_command `yes | head -c 200M` (with peak memory)    vs  plain sh -c draining it through a pipe
//
//   node bench/agent.mjs      (needs build/tests/ax_acp/agent_bench: ninja -C build agent_bench)
//   BENCH_PARTS=c node bench/agent.mjs   runs only the parts named (default abcd)
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { ROOT, fmt, ratioText, runBench, table, tempDir } from './lib.mjs';

const BIN = process.env.AGENT_BENCH || path.join(ROOT, 'build/tests/ax_acp/agent_bench');
const RUNS = Number(process.env.BENCH_RUNS || 5);
const LINES = Number(process.env.BENCH_LINES || 10000);
const PARTS = process.env.BENCH_PARTS || 'abcd';

function run(cmd, args, input) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', input, maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

const PY_SAVE = `
import json, os, sys, time, uuid
folder, mb, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
text = 'x' * 4000
messages, total, i = [], 0, 0
while total < mb << 20:
    messages.append({'role': 'assistant' if i % 2 else 'user', 'content': text + str(i)}); total += len(text) + 40; i += 1
rec = {'cwd': '/w', 'roots': [], 'model': 'm', 'title': None, 'updated_at': 1, 'messages': messages}
saves, bodies = [], []
for _ in range(runs):
    t = time.perf_counter()
    data = json.dumps(rec, separators=(',', ':'), ensure_ascii=False).encode()
    tmp = os.path.join(folder, '.bench.%s.tmp' % uuid.uuid4())
    with open(tmp, 'wb') as f:
        f.write(data); f.flush(); os.fsync(f.fileno())
    os.rename(tmp, os.path.join(folder, 'bench.json'))
    saves.append((time.perf_counter() - t) * 1000)
    t = time.perf_counter()
    body = json.dumps({'model': 'm', 'messages': messages, 'tools': [], 'stream': True,
                       'stream_options': {'include_usage': True}}, separators=(',', ':'), ensure_ascii=False)
    bodies.append((time.perf_counter() - t) * 1000)
saves.sort(); bodies.sort()
print(json.dumps({'save_ms': saves[len(saves) // 2], 'body_ms': bodies[len(bodies) // 2]}))
`;

const PY_LIST = `
import json, os, sys, time
folder, runs = sys.argv[1], int(sys.argv[2])
times = []
for _ in range(runs):
    t = time.perf_counter()
    out = []
    for name in os.listdir(folder):
        if not name.endswith('.json'): continue
        try:
            with open(os.path.join(folder, name), encoding='utf-8') as f: rec = json.load(f)
        except Exception: continue
        out.append((name[:-5], rec))
    out.sort(key=lambda p: (-p[1]['updated_at'], p[0]))
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print(json.dumps({'list_ms': times[len(times) // 2], 'sessions': len(out)}))
`;

function shell(command) {
  const r = spawnSync('sh', ['-c', command], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${command} failed: ${r.stderr}`);
}

// The median time of a shell command line, in milliseconds.
function peerMs(command) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t = performance.now();
    shell(command);
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

function makeSessions(folder, count, bytesEach) {
  mkdirSync(folder, { recursive: true });
  const text = 'y'.repeat(4000);
  for (let i = 0; i < count; i++) {
    const messages = [];
    for (let n = 0; n * 4040 < bytesEach; n++) messages.push({ role: n % 2 ? 'assistant' : 'user', content: text + n });
    const rec = { cwd: '/w', roots: [], model: 'm', title: `s${i}`, updated_at: 1000 + (i % 97), messages };
    writeFileSync(path.join(folder, `${String(i).padStart(4, '0')}-${i}.json`), JSON.stringify(rec));
  }
}

runBench(async () => {
  if (!existsSync(BIN)) throw new Error(`${BIN} is missing: ninja -C build agent_bench`);
  const rows = [];

  if (PARTS.includes('a')) {
    const ours = run(BIN, ['stream', String(LINES)]);
    const curl = run(BIN, ['stream-curl', String(LINES)]);
    rows.push(['(a) line to agent_message_chunk p50', fmt(ours.p50_ms, 3), `curl -N ${fmt(curl.p50_ms, 3)}`, ratioText(ours.p50_ms, curl.p50_ms)]);
    rows.push(['(a) line to agent_message_chunk p99', fmt(ours.p99_ms), `curl -N ${fmt(curl.p99_ms)}`, ratioText(ours.p99_ms, curl.p99_ms)]);
  }

  const dir = tempDir('agent');
  if (PARTS.includes('b')) {
    const save = run(BIN, ['save', path.join(dir, 'ours'), '10', String(RUNS)]);
    const pySave = run('python3', ['-c', PY_SAVE, path.join(dir, 'py'), '10', String(RUNS)]);
    rows.push(['(b) save a 10 MB history', fmt(save.save_ms), `python ${fmt(pySave.save_ms)}`, ratioText(save.save_ms, pySave.save_ms)]);
    rows.push(['(b) build one request body', fmt(save.body_ms), `python ${fmt(pySave.body_ms)}`, ratioText(save.body_ms, pySave.body_ms)]);
  }

  if (PARTS.includes('c')) {
    const sessions = path.join(dir, 'sessions');
    makeSessions(sessions, 1000, 200 * 1024);
    const list = run(BIN, ['list', sessions, String(RUNS)]);
    const pyList = run('python3', ['-c', PY_LIST, sessions, String(RUNS)]);
    if (list.sessions !== pyList.sessions) throw new Error(`listed ${list.sessions} vs ${pyList.sessions}`);
    rows.push([`(c) list ${list.sessions} sessions (~200 MB)`, fmt(list.list_ms), `python ${fmt(pyList.list_ms)}`, ratioText(list.list_ms, pyList.list_ms)]);

    // Code-like text: escapes (newlines, quotes, tabs) and non-ASCII, as tool results hold.
    const big = path.join(dir, 'big');
    mkdirSync(big, { recursive: true });
    const code = '\tif (a == "b") {\n\t\treturn \'é\' + x; // ünïcode ✓\n\t}\n'.repeat(100);
    const messages = [];
    let bytes = 0;
    for (let n = 0; bytes < 45 * 1000 * 1000; n++) {
      const m = n % 2 ? { role: 'tool', tool_call_id: `c${n}`, content: code }
                      : { role: 'assistant', content: null, tool_calls: [{ id: `c${n + 1}`, type: 'function', function: { name: 'read_file', arguments: JSON.stringify({ path: `src/f${n}.c` }) } }] };
      messages.push(m);
      bytes += JSON.stringify(m).length;
    }
    const file = path.join(big, 'big.json');
    writeFileSync(file, JSON.stringify({ cwd: '/w', roots: [], model: 'm', title: 'big', updated_at: 1, messages }));
    const size = statSync(file).size;
    const load = run(BIN, ['load', big, 'big', String(RUNS)]);
    const ratio = (load.peak_growth_kib * 1024) / size;
    rows.push([`(c) load a ${fmt(size / 1e6, 0)} MB session: peak ${fmt(ratio, 2)}x its size (goal 4x)`, fmt(load.load_ms), '', '']);
  }

  if (PARTS.includes('d')) {
    const tools = path.join(dir, 'tools');
    const entries = path.join(tools, 'entries');
    mkdirSync(entries, { recursive: true });
    shell(`cd '${entries}' && seq 100000 | xargs touch && mkdir d1 d2`);
    const listed = run(BIN, ['tool', 'list_directory', JSON.stringify({ path: 'entries' }), tools, String(RUNS)]);
    const ls = peerMs(`ls -f '${entries}' | LC_ALL=C sort > /dev/null`);
    rows.push(['(d) list_directory 100,000 entries', fmt(listed.ms), `ls -f | sort ${fmt(ls)}`, ratioText(listed.ms, ls)]);

    const line = 'the quick brown fox jumps over the lazy dog 0123456789\n';
    writeFileSync(path.join(tools, 'big.txt'), line.repeat(Math.ceil((10 << 20) / line.length)));
    const read = run(BIN, ['tool', 'read_file', JSON.stringify({ path: 'big.txt' }), tools, String(RUNS)]);
    const cat = peerMs(`cat '${path.join(tools, 'big.txt')}' > /dev/null`);
    rows.push(['(d) read_file 10 MB', fmt(read.ms), `cat ${fmt(cat)}`, ratioText(read.ms, cat)]);

    const command = 'yes | head -c 200000000';
    const ran = run(BIN, ['tool', 'run_command', JSON.stringify({ command }), tools, String(RUNS)]);
    const sh = peerMs(`sh -c '${command}' | cat > /dev/null`);
    rows.push([`(d) run_command ${command} (peak +${fmt(ran.peak_growth_kib / 1024, 1)} MB)`, fmt(ran.ms), `sh -c ${fmt(sh)}`, ratioText(ran.ms, sh)]);
  }

  table([['measure', 'vorel ms', 'peer ms', 'ratio'], ...rows]);
});
