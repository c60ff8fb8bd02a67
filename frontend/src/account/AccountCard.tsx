import { useState } from 'react';

import type { User } from '../models/account';
import { Button } from '../ui/Button';
import { SettingsGroup, SettingsSection } from '../ui/SettingsLayout';
import { useAccount } from './AccountProvider';
import { useEnvironment } from './EnvironmentProvider';

/** Initials of an e-mail's local part: "jane.doe@…" gives "JD"; nothing usable gives "?". */
export function accountInitials(email: string): string {
  const local = email.split('@')[0] ?? '';
  const pieces = local.split(/[._-]+/).filter((piece) => piece !== '');
  const initials = pieces
    .slice(0, 2)
    .map((piece) => piece[0].toUpperCase())
    .join('');
  return initials || '?';
}

/** Stand-in for the account card until the account screens land: who is signed in, and signing out. */
export function AccountCard({ user }: { user: User }) {
  const { logout } = useAccount();
  const { current } = useEnvironment();
  const [signingOut, setSigningOut] = useState(false);
  return (
    <SettingsSection title="Account">
      <SettingsGroup>
        <div className="flex items-center gap-3 px-3 py-[10px]">
          <span className="flex size-9 flex-none items-center justify-center rounded-full bg-accent-wash text-[12px] font-semibold text-accent-soft">
            {accountInitials(user.email)}
          </span>
          <div className="min-w-0">
            <div className="truncate text-[12px] font-medium text-ink-strong" title={user.email}>
              {user.email}
            </div>
            <div className="text-[11px] text-gray-500" data-testid="account-signed-in">
              Signed in{current === 'Dev' ? ' · Dev' : ''}
            </div>
          </div>
        </div>
      </SettingsGroup>
      <div>
        <Button
          disabled={signingOut}
          onClick={() => {
            setSigningOut(true);
            void logout();
          }}
        >
          {signingOut ? 'Signing out…' : 'Sign out'}
        </Button>
      </div>
    </SettingsSection>
  );
}
