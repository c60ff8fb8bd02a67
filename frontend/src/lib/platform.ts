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

/** For tests and for the start-up read (`initPlatform`). */
export function setPlatformFlags(next: PlatformFlags): void {
  flags = next;
}
