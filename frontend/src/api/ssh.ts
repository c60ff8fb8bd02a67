import { invoke } from '../lib/ipc';
import type { SshKeyInfo } from '../models/ssh';

/** Makes the user's SSH key pair and records it in the settings record `id` (null: the current one). */
export function generateSshKey(id: string | null): Promise<SshKeyInfo> {
  return invoke<SshKeyInfo>('generate_ssh_key', { id });
}
