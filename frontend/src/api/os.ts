import { invoke } from '../lib/ipc';
import type { Platform } from '../models/platform';

export function platform(): Promise<Platform> {
  return invoke<Platform>('plugin:os|platform');
}
