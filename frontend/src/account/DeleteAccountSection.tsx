import type { User } from '../models/account';

export interface DeleteAccountSectionProps {
  user: User;
  accessToken: string;
  onLoggedOut(): void;
}

/** Stand-in for the account deletion section; it lands with the account screens. */
export function DeleteAccountSection(_props: DeleteAccountSectionProps) {
  return null;
}
