/** The back end's settings record. */
export interface StoredSetting {
  id: string;
  haptic_feedback: boolean;
  ssh_key: string | null;
}
