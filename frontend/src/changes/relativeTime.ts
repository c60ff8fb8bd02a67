// A commit's time relative to now, worded by the platform's English formatter.

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 31_536_000],
  ['month', 2_592_000],
  ['week', 604_800],
  ['day', 86_400],
  ['hour', 3_600],
  ['minute', 60],
];

const formatter = new Intl.RelativeTimeFormat('en', { style: 'narrow', numeric: 'auto' });

/** `seconds` since 1970 against `nowMs` (milliseconds, now by default). */
export function relativeTime(seconds: number, nowMs: number = Date.now()): string {
  const delta = seconds - nowMs / 1000;
  const size = Math.abs(delta);
  for (const [unit, unitSeconds] of UNITS) {
    // Halves round upwards (towards positive infinity).
    if (unitSeconds <= size) return formatter.format(Math.floor(delta / unitSeconds + 0.5), unit);
  }
  return 'just now';
}
