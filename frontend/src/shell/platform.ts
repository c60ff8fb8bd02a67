import { platform } from '../lib/os';

// Read once at start: which shortcuts exist, how labels read and which rail
// items show depend on it.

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

/** For tests and for the start-up read. */
export function setPlatformFlags(next: PlatformFlags): void {
  flags = next;
}

/**
 * Asks the operating-system plugin for the platform name. Outside the window
 * (or if the question is not answered promptly) the page takes the desktop
 * paths, which is what this build runs on.
 */
export async function initPlatform(timeoutMs = 500): Promise<PlatformFlags> {
  try {
    const name = await Promise.race([
      platform(),
      new Promise<never>((_, reject) => setTimeout(() => reject(new Error('timeout')), timeoutMs)),
    ]);
    flags = platformFlagsFor(name);
  } catch {
    // keep the desktop default
  }
  return flags;
}
