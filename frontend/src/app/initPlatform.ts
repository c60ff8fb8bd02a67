import { platform } from '../api/os';
import { platformFlags, platformFlagsFor, setPlatformFlags, type PlatformFlags } from '../lib/platform';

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
    setPlatformFlags(platformFlagsFor(name));
  } catch {
    // keep the desktop default
  }
  return platformFlags();
}
