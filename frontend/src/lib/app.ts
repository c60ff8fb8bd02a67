import { invoke } from './ipc';

/** The application's configured version, for example "1.4.1". */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

/** The application's product name. */
export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}
