import { useLayoutEffect, useRef } from 'react';

import { addPulse, type PulseLook } from './pulseClock';
import { useMediaQuery } from './useMediaQuery';

// The launcher's ring (chat-ring in the style sheet): 1.8 s, ease-out, growing and fading.
const CHAT_RING: PulseLook = { period: 1800, scale: [1, 1.45], opacity: [0.7, 0] };

/**
 * The chat's pulsing ring, moved by the pulse clock rather than a CSS animation, so
 * that it shares the streaming transcript's paints. It stands still when the user
 * asks for reduced motion.
 */
export function PulseRing() {
  const ring = useRef<HTMLSpanElement>(null);
  const still = useMediaQuery('(prefers-reduced-motion: reduce)');
  useLayoutEffect(() => {
    if (still || !ring.current) return;
    return addPulse(ring.current, CHAT_RING);
  }, [still]);
  return <span ref={ring} className="chat-fab__ring chat-fab__ring--paced" aria-hidden="true" />;
}
