/** What key generation answers. */
export interface SshKeyInfo {
  private_key_path: string;
  public_key_path: string;
  public_key_content: string;
  fingerprint: string;
}
