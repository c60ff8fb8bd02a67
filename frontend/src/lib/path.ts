import { invoke } from './ipc';

/** The application-data folder (created by the native side at start-up). */
export function appDataDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'AppData' });
}
