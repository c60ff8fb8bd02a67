import { invoke } from '../lib/ipc';

/**
 * A key-value store file of the application-data folder, opened through the
 * native store plugin. The native side keeps one in-memory store per file for
 * the whole run, shared with the back end; `rid` names it.
 */
export class Store {
  constructor(
    readonly rid: number,
    readonly path: string,
  ) {}

  /** The value under `key`, or undefined when the store has no such key. */
  async get<T>(key: string): Promise<T | undefined> {
    const answer = await invoke<[unknown, boolean]>('plugin:store|get', { rid: this.rid, key });
    if (!Array.isArray(answer) || answer.length !== 2) {
      throw new Error(`Unexpected answer of the store for key "${key}" in ${this.path}`);
    }
    const [value, exists] = answer;
    return exists ? (value as T) : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    // JSON has no undefined: an absent value would drop the key from the
    // arguments and the call would be refused, so it is stored as null.
    await invoke('plugin:store|set', { rid: this.rid, key, value: value === undefined ? null : value });
  }

  /** Writes the store to its file now instead of waiting for the automatic save. */
  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
}

/** Opens (or joins the already open) store of the file `path` in the application-data folder. */
export async function load(path: string): Promise<Store> {
  const rid = await invoke<number>('plugin:store|load', { path });
  if (typeof rid !== 'number') {
    throw new Error(`Unexpected answer of the store when loading ${path}`);
  }
  return new Store(rid, path);
}

// The two store files the page reads. The native side keeps one in-memory
// store per file, shared with the back end and saved automatically after a
// change, so the page never saves them itself.

export const SETTING_STORE = '.setting.dat';
export const ACCOUNT_STORE = '.account.dat';

export function openSettingStore(): Promise<Store> {
  return load(SETTING_STORE);
}

export function openAccountStore(): Promise<Store> {
  return load(ACCOUNT_STORE);
}
