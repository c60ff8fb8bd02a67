import { invoke } from '../lib/ipc';

// What the application says about itself: name, version, build and whether it
// is a debug build.

/** The application's configured version, for example "1.4.1". */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** The application's product name. */
export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}

/** The build number the release was made with, or null when the build has none. */
export function getBuildVersion(): Promise<string | null> {
  return invoke<string | null>('app_build_version');
}

/** True on a debug build: the developer settings show. */
export function isDebugBuild(): Promise<boolean> {
  return invoke<boolean>('is_debug');
}
