import { invoke } from '../lib/ipc';
import type { StoredSetting } from '../models/settings';

/** The back end's settings record. */
export function getSetting(): Promise<StoredSetting> {
  return invoke<StoredSetting>('get_setting');
}
