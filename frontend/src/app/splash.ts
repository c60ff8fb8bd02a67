// The start-up splash's word mark: a field of flame cells with the product's
// name cut out of it in block letters. Pure geometry and timing; drawing lives
// in StartupSplash.

/**
 * 13 lines of 92 characters. Spaces in rows 2 to 11 are letter cells; every
 * digit is a flame cell whose heat the digit sets (see DIGIT_HEAT).
 */
export const SPLASH_TEXT = [
  "77777777777777777777777777777777777777777777777777777777777777777777777777777777777777777777",
  "11171111757175717751711111171050523555242535435654455255253340544444452556251705775515711111",
  "7117071111151571017711171157136  355136  88       33        63        6  3551551557515121151",
  "7507555515157751515157117117158  655158  3  65243  8  66566  6  6440336  3221215225111105221",
  "1555551055115711100017111711438  046268  6  36566  6  80466  6  8655548  6357521540452545155",
  "15521121515111251251152555511668  8660  88  86260  6  03246  6  6233348  6435511111251451521",
  "25550515011525111201552451551636  8386  80  03386  8        08       80  8455215554255151353",
  "352455545245235515314555051523368  88  886  68468  8  88  8838  8668868  6804543533524552525",
  "552442542553335533555323255352668  80  080  06638  0  038  088  8625608  0843334353560303236",
  "3354234063356335550536500355066888    0688  08868  0  0888  00  0600868  8888886336466226366",
  "26366606066366402663466664660343080  868808       00  08000  0        0      008336603336633",
  "66066634388333433808834334346384680800080808880800080080608000800800880888880008886660380806",
  "88888888888888888888888888888888888888888888888888888888888888888888888888888888888888888888",
].join('\n');

export type SplashCellKind = 'letter' | 'flame';

export interface SplashCell {
  x: number;
  y: number;
  kind: SplashCellKind;
  heat: number;
}

export interface SplashGrid {
  cols: number;
  rows: number;
  cells: SplashCell[];
  letterMinX: number;
  letterMaxX: number;
}

const DIGIT_HEAT: Record<string, number> = {
  '0': 1,
  '1': 0.2,
  '2': 0.45,
  '3': 0.55,
  '4': 0.5,
  '5': 0.4,
  '6': 0.65,
  '7': 0.15,
  '8': 0.8,
  '9': 1,
};

const FIRST_LETTER_ROW = 2;
const LAST_LETTER_ROW = 11;

export function buildSplashGrid(text: string = SPLASH_TEXT): SplashGrid {
  const lines = text.split('\n');
  const cols = lines.reduce((max, line) => Math.max(max, line.length), 0);
  const cells: SplashCell[] = [];
  let letterMinX = cols;
  let letterMaxX = 0;
  lines.forEach((line, y) => {
    for (let x = 0; x < cols; x++) {
      // A shorter line ends in spaces.
      const ch = x < line.length ? line[x] : ' ';
      if (ch === ' ') {
        if (y < FIRST_LETTER_ROW || y > LAST_LETTER_ROW) continue;
        cells.push({ x, y, kind: 'letter', heat: 0 });
        letterMinX = Math.min(letterMinX, x);
        letterMaxX = Math.max(letterMaxX, x);
      } else {
        cells.push({ x, y, kind: 'flame', heat: DIGIT_HEAT[ch] ?? 0.5 });
      }
    }
  });
  return { cols, rows: lines.length, cells, letterMinX, letterMaxX };
}

export const SPLASH_MIN_DISPLAY_MS = 1400;
export const SPLASH_FADE_MS = 350;
export const SPLASH_CELL_FILL = 0.82;
export const SPLASH_CORNER = 0.22;
export const SPLASH_NARROW_WIDTH = 420;
export const SPLASH_CROP_LEFT = 12;
export const SPLASH_CROP_RIGHT = 5;
export const SPLASH_GIVE_UP_MS = 6000;

/** The columns shown, [first, end): cropped around the letters on narrow windows. */
export function visibleColumns(grid: SplashGrid, windowWidth: number): { first: number; end: number } {
  if (windowWidth < SPLASH_NARROW_WIDTH) {
    return {
      first: Math.max(0, grid.letterMinX - SPLASH_CROP_LEFT),
      end: Math.min(grid.cols, grid.letterMaxX + 1 + SPLASH_CROP_RIGHT),
    };
  }
  return { first: 0, end: grid.cols };
}

export function clamp(v: number): number {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

export function easeOutCubic(u: number): number {
  return 1 - (1 - u) ** 3;
}

/** A cheap repeatable noise in [0, 1). */
export function splashNoise(x: number, y: number, t: number): number {
  const v = Math.sin(x * 12.9898 + y * 78.233 + t * 0.009) * 43758.5453;
  return v - Math.floor(v);
}

export type Rgb = [number, number, number];

/** Blends along a ramp of four stops; v is clamped to [0, 1]. Writes into `out` when given. */
export function rampColour(stops: readonly Rgb[], v: number, out: Rgb = [0, 0, 0]): Rgb {
  const p = clamp(v) * 3;
  const n = Math.min(2, Math.floor(p));
  const u = p - n;
  const a = stops[n];
  const b = stops[n + 1];
  out[0] = a[0] + (b[0] - a[0]) * u;
  out[1] = a[1] + (b[1] - a[1]) * u;
  out[2] = a[2] + (b[2] - a[2]) * u;
  return out;
}

export function rgba([r, g, b]: Readonly<Rgb>, alpha: number): string {
  return `rgba(${Math.trunc(r)},${Math.trunc(g)},${Math.trunc(b)},${alpha})`;
}

/**
 * A drawing surface of rounded squares, so the frame logic runs without a canvas
 * in tests. A square's colour is `rgba(colour, alpha)`; it comes in parts, and
 * `colour` may be reused for the next square, so that a frame of a thousand
 * squares makes no texts or arrays (the animation would otherwise leave tens of
 * megabytes of them to the collector while the page starts).
 */
export interface SquarePainter {
  square(left: number, top: number, side: number, radius: number, colour: Readonly<Rgb>, alpha: number): void;
}

export interface FrameGeometry {
  grid: SplashGrid;
  first: number;
  end: number;
  pitch: number;
}

export interface SplashColours {
  ramp: readonly Rgb[];
  letter: Rgb;
}

/** Draws one frame at elapsed time t with fade progress f. */
export function drawSplashFrame(
  paint: SquarePainter,
  { grid, first, end, pitch }: FrameGeometry,
  colours: SplashColours,
  t: number,
  f: number,
  isStatic: boolean,
): void {
  const dim = clamp(t / 300);
  const sweep = clamp((t - 250) / 750);
  const slide = 6 * (1 - easeOutCubic(clamp((t - 600) / 500)));
  const side = pitch * SPLASH_CELL_FILL;
  const radius = side * SPLASH_CORNER;
  const centre = (grid.letterMinX + grid.letterMaxX) / 2;
  const calm = t > 1100 ? 0.4 : 1;
  const span = grid.letterMaxX - grid.letterMinX || 1;
  const inset = (pitch - side) / 2;
  const fadeShift = easeOutCubic(f);
  const dimColour = colours.ramp[0];
  const flame: Rgb = [0, 0, 0];

  for (const cell of grid.cells) {
    if (cell.x < first || cell.x >= end) continue;
    const left = (cell.x - first) * pitch + inset;
    const top = cell.y * pitch + inset;
    if (cell.kind === 'letter') {
      const reveal = clamp((t - (600 + ((cell.x - grid.letterMinX) / span) * 350)) / 150);
      paint.square(left, top, side, radius, dimColour, 0.35 * dim * (1 - f));
      if (reveal > 0) paint.square(left + slide, top, side, radius, colours.letter, reveal * (1 - f));
      continue;
    }
    const dist = (grid.cols - 1 - cell.x) / (grid.cols - 1 || 1);
    const lit = clamp((sweep * 1.25 - dist) * 5);
    const flicker = (0.12 + 0.38 * clamp((grid.letterMinX - cell.x) / 25)) * calm;
    const damp = cell.x < grid.letterMinX ? 0.7 : 1;
    const noise = isStatic ? 0.5 : splashNoise(cell.x, cell.y, t);
    const intensity = clamp(cell.heat * damp * lit + (noise - 0.5) * 2 * flicker * lit);
    paint.square(left, top, side, radius, dimColour, 0.35 * dim * (1 - lit) * (1 - f));
    if (lit > 0) {
      const moved = left + (centre - cell.x) * pitch * 0.3 * fadeShift;
      paint.square(moved, top, side, radius, rampColour(colours.ramp, intensity, flame), lit * (0.55 + 0.45 * intensity) * (1 - f));
    }
  }
}

export interface SplashTimelineOptions {
  reducedMotion: boolean;
  start: number;
}

export interface SplashStep {
  t: number;
  f: number;
  /** The overlay should start its own fade now. */
  out: boolean;
}

/**
 * When the splash leaves. Animated: the canvas fade starts at the first frame
 * with a skip, or with ready once the minimum display time has passed, and
 * runs for the fade time; then the overlay fades. Reduced motion: the overlay
 * fades as soon as ready or skipped, with no minimum and no canvas fade.
 */
export class SplashTimeline {
  private fadeStart: number | null = null;

  constructor(private readonly options: SplashTimelineOptions) {}

  step(now: number, ready: boolean, skipped: boolean): SplashStep {
    const t = now - this.options.start;
    if (this.options.reducedMotion) return { t, f: 0, out: ready || skipped };
    if (this.fadeStart === null && (skipped || (ready && t >= SPLASH_MIN_DISPLAY_MS))) this.fadeStart = now;
    const f = this.fadeStart === null ? 0 : clamp((now - this.fadeStart) / SPLASH_FADE_MS);
    return { t, f, out: f >= 1 };
  }
}

export interface SplashRunnerDeps {
  reducedMotion: boolean;
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(id: number): void;
  setTimer(callback: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(id: ReturnType<typeof setTimeout>): void;
  isReady(): boolean;
  isSkipped(): boolean;
  /** Draws an animated frame (never called under reduced motion). */
  draw(t: number, f: number): void;
  /** The overlay starts its own fade. */
  onOut(): void;
  onDone(): void;
}

/** Drives the splash frame by frame; answers the function that stops it. */
export function runSplash(deps: SplashRunnerDeps): () => void {
  const timeline = new SplashTimeline({ reducedMotion: deps.reducedMotion, start: deps.now() });
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;

  const tick = () => {
    frame = null;
    if (stopped) return;
    const step = timeline.step(deps.now(), deps.isReady(), deps.isSkipped());
    if (!deps.reducedMotion) deps.draw(step.t, step.f);
    if (step.out) {
      deps.onOut();
      timer = deps.setTimer(() => {
        timer = null;
        if (!stopped) deps.onDone();
      }, SPLASH_FADE_MS);
      return;
    }
    frame = deps.requestFrame(tick);
  };
  frame = deps.requestFrame(tick);

  return () => {
    stopped = true;
    if (frame !== null) deps.cancelFrame(frame);
    if (timer !== null) deps.clearTimer(timer);
  };
}
