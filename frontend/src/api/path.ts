import { invoke } from '../lib/ipc';

/** The application-data folder (created by the native side at start-up). */
export function appDataDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'AppData' });
}

/** The user's home folder. */
export function homeDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'Home' });
}
