// Which shortcuts exist, how labels read and which rail items show depend on it.
// The page starts with the desktop flags and takes the platform's answer when it
// comes (`initPlatform`); components that read the flags re-render then.
import { useSyncExternalStore } from 'react';


export interface PlatformFlags {
  name: string;
  isMac: boolean;
  /** Phones and tablets: no keyboard shortcuts, no desktop-only items. */
  isMobile: boolean;
}

export function platformFlagsFor(name: string): PlatformFlags {
  return { name, isMac: name === 'macos', isMobile: name === 'ios' || name === 'android' };
}

let flags: PlatformFlags = platformFlagsFor('linux');

export function platformFlags(): PlatformFlags {
  return flags;
}

const listeners = new Set<() => void>();

/** For tests and for the start-up read (`initPlatform`). */
export function setPlatformFlags(next: PlatformFlags): void {
  if (next.name === flags.name) return;
  flags = next;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The flags, re-rendering the caller when the platform's answer changes them. */
export function usePlatformFlags(): PlatformFlags {
  return useSyncExternalStore(subscribe, platformFlags);
}
