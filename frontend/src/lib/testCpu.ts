// Processor time of the calling thread, in milliseconds. Test files share worker
// threads of one process, so the process's own figure also counts whatever the other
// workers run meanwhile; the thread's own ticks count only this test's work.
import { readFileSync } from 'node:fs';

const TICK_MS = 10; // Linux reports thread times in ticks of 1/100 s

export function threadCpuMs(): number {
  const stat = readFileSync('/proc/thread-self/stat', 'utf8');
  // After the command name in parentheses: state is the first field, utime the 12th, stime the 13th.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}
