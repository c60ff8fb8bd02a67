import { useEffect, useRef, useState } from 'react';

import { prefersReducedMotion } from '../ui/useMediaQuery';
import {
  buildSplashGrid,
  clamp,
  drawSplashFrame,
  runSplash,
  visibleColumns,
  type FrameGeometry,
  type Rgb,
  type SplashColours,
  type SquarePainter,
} from './splash';

const grid = buildSplashGrid();

/** Resolves a CSS colour to its channels by painting it into one pixel. */
function resolveColour(probe: CanvasRenderingContext2D, colour: string, fallback: Rgb): Rgb {
  if (!colour) return fallback;
  probe.clearRect(0, 0, 1, 1);
  probe.fillStyle = '#000';
  probe.fillStyle = colour;
  probe.fillRect(0, 0, 1, 1);
  const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}

function readColours(): SplashColours {
  const style = getComputedStyle(document.documentElement);
  const token = (name: string) => style.getPropertyValue(name).trim();
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const probe = canvas.getContext('2d', { willReadFrequently: true });
  const fallbackRamp: Rgb[] = [
    [45, 50, 56],
    [232, 93, 40],
    [254, 109, 54],
    [255, 143, 90],
  ];
  if (!probe) return { ramp: fallbackRamp, letter: [243, 244, 246] };
  return {
    ramp: ['--surface-600', '--brand-600', '--accent', '--brand-400'].map((name, i) =>
      resolveColour(probe, token(name), fallbackRamp[i]),
    ),
    letter: resolveColour(probe, token('--ink-strong'), [243, 244, 246]),
  };
}

export interface StartupSplashProps {
  ready: boolean;
  onDone(): void;
}

/** The full-window start-up cover: the word mark in a field of flames. */
export function StartupSplash({ ready, onDone }: StartupSplashProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  const skipped = useRef(false);
  const [out, setOut] = useState(false);

  // Any key anywhere skips the wait.
  useEffect(() => {
    const skip = () => {
      skipped.current = true;
    };
    window.addEventListener('keydown', skip);
    return () => window.removeEventListener('keydown', skip);
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    const box = boxRef.current;
    let context: CanvasRenderingContext2D | null = null;
    try {
      context = canvas?.getContext('2d') ?? null;
    } catch {
      context = null;
    }
    if (!canvas || !box || !context) {
      // Nothing to draw on: leave at once, without a fade.
      onDoneRef.current();
      return;
    }
    const ctx = context;
    const reducedMotion = prefersReducedMotion();
    const colours = readColours();
    let geometry: FrameGeometry = { grid, first: 0, end: grid.cols, pitch: 1 };
    let ratio = 1;

    // rgba(r, g, b, a) drawn as rgb(r, g, b) at global alpha a, the same pixels:
    // one text per colour for the whole animation instead of one per square.
    const fills = new Map<number, string>();
    const paint: SquarePainter = {
      square(left, top, side, radius, [r, g, b], alpha) {
        const key = (Math.trunc(r) << 16) | (Math.trunc(g) << 8) | Math.trunc(b);
        let fill = fills.get(key);
        if (fill === undefined) {
          fill = `rgb(${Math.trunc(r)},${Math.trunc(g)},${Math.trunc(b)})`;
          fills.set(key, fill);
        }
        ctx.globalAlpha = clamp(alpha);
        ctx.fillStyle = fill;
        ctx.beginPath();
        if (typeof ctx.roundRect === 'function') ctx.roundRect(left, top, side, side, radius);
        else ctx.rect(left, top, side, side);
        ctx.fill();
      },
    };

    const draw = (t: number, f: number, isStatic: boolean) => {
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      drawSplashFrame(paint, geometry, colours, t, f, isStatic);
    };

    const layout = () => {
      const { first, end } = visibleColumns(grid, window.innerWidth);
      const width = box.clientWidth || Math.min(window.innerWidth * 0.86, 720);
      const pitch = width / (end - first);
      const height = pitch * grid.rows;
      ratio = window.devicePixelRatio || 1;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      geometry = { grid, first, end, pitch };
      if (reducedMotion) draw(2000, 0, true);
    };
    layout();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(layout) : null;
    observer?.observe(box);

    const stop = runSplash({
      reducedMotion,
      now: () => performance.now(),
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (id) => cancelAnimationFrame(id),
      setTimer: (cb, ms) => setTimeout(cb, ms),
      clearTimer: (id) => clearTimeout(id),
      isReady: () => readyRef.current,
      isSkipped: () => skipped.current,
      draw: (t, f) => draw(t, f, false),
      onOut: () => setOut(true),
      onDone: () => onDoneRef.current(),
    });

    return () => {
      stop();
      observer?.disconnect();
    };
  }, []);

  return (
    <div
      className={out ? 'splash splash--out' : 'splash'}
      role="status"
      aria-label="Vorel is starting"
      onPointerDown={() => {
        skipped.current = true;
      }}
    >
      <div ref={boxRef} className="splash__canvas-box">
        <canvas ref={canvasRef} className="splash__canvas" aria-hidden="true" />
      </div>
      <p className="splash__caption">Vorel Code &amp; Deploy</p>
    </div>
  );
}
