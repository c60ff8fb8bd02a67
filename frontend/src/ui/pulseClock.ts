/**
 * Moves pulsing rings from script, in step with whatever else repaints the page.
 * A CSS animation asks the engine for a rendering update of its own every frame;
 * while a reply streams, the transcript is already painted every other frame, so a
 * ring drawn by `advancePulses` in that same task adds no update of its own. When
 * nothing has advanced the rings for `PULSE_FALLBACK_MS` and no repaint is on its way
 * (`holdPulses`), a timer does it instead.
 */

/** How long the rings wait for someone else's update before moving on their own. */
export const PULSE_FALLBACK_MS = 40;

export interface PulseLook {
  /** Milliseconds of one pulse. */
  period: number;
  scale: readonly [number, number];
  opacity: readonly [number, number];
}

interface Pulse {
  element: HTMLElement;
  look: PulseLook;
  born: number;
}

const pulses = new Set<Pulse>();
let fallback: ReturnType<typeof setTimeout> | undefined;
let held = false;

// The style sheets' `ease-out`, cubic-bezier(0, 0, 0.58, 1): find the curve's
// parameter for the time fraction by bisection (x grows with it), then its y.
function easeOut(t: number): number {
  const bezier = (s: number, p1: number, p2: number) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  let low = 0;
  let high = 1;
  for (let i = 0; i < 24; i++) {
    const mid = (low + high) / 2;
    if (bezier(mid, 0, 0.58) < t) low = mid;
    else high = mid;
  }
  return bezier((low + high) / 2, 0, 1);
}

function draw(pulse: Pulse, now: number): void {
  const { look } = pulse;
  const progress = easeOut((((now - pulse.born) % look.period) + look.period) % look.period / look.period);
  const between = ([from, to]: readonly [number, number]) => from + (to - from) * progress;
  pulse.element.style.transform = `scale(${between(look.scale).toFixed(4)})`;
  pulse.element.style.opacity = between(look.opacity).toFixed(4);
}

/** Draws every ring at the present moment and puts off the fallback timer. */
export function advancePulses(): void {
  clearTimeout(fallback);
  fallback = undefined;
  if (pulses.size === 0) return;
  const now = performance.now();
  for (const pulse of pulses) draw(pulse, now);
  if (!held) fallback = setTimeout(advancePulses, PULSE_FALLBACK_MS);
}

/**
 * Something will repaint the page shortly and advance the rings then: the timer stands
 * down until `resumePulses`, so it never draws them in a rendering update of its own
 * while a stream keeps coming.
 */
export function holdPulses(): void {
  held = true;
  clearTimeout(fallback);
  fallback = undefined;
}

/** Lets the timer move the rings again if nothing else does. */
export function resumePulses(): void {
  held = false;
  if (pulses.size > 0) fallback ??= setTimeout(advancePulses, PULSE_FALLBACK_MS);
}

/** Pulses `element` from now on; the returned function stops it and clears its style. */
export function addPulse(element: HTMLElement, look: PulseLook): () => void {
  const pulse: Pulse = { element, look, born: performance.now() };
  pulses.add(pulse);
  draw(pulse, pulse.born);
  if (!held) fallback ??= setTimeout(advancePulses, PULSE_FALLBACK_MS);
  return () => {
    pulses.delete(pulse);
    element.style.transform = '';
    element.style.opacity = '';
    if (pulses.size > 0) return;
    clearTimeout(fallback);
    fallback = undefined;
  };
}
