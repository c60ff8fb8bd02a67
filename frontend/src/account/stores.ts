import { load, type Store } from '../api/store';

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
