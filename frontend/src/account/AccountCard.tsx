import { useState } from 'react';

import type { User } from '../models/account';
import { Button } from '../ui/Button';
import { SettingsGroup, SettingsSection } from '../ui/SettingsLayout';
import { useChatGlance } from '../chat/ChatProvider';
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

/** The status text and dot colour of Vorel Code: the first condition that holds. */
export function codeAgentStatus(available: boolean, signedIn: boolean, env: string): { text: string; dot: string } {
  if (!available) return { text: 'Not available on this device', dot: 'bg-gray-600' };
  if (env !== 'Production') return { text: 'Signs in separately in Dev', dot: 'bg-gray-500' };
  if (signedIn) return { text: 'Connected', dot: 'bg-(--positive)' };
  return { text: 'Connecting…', dot: 'bg-(--accent-soft)' };
}

function CodeAgentStatusRow() {
  const { available, signedIn } = useChatGlance();
  const { current } = useEnvironment();
  const status = codeAgentStatus(available, signedIn, current);
  return (
    <div className="flex items-center justify-between gap-3 border-t border-white/5 px-3 py-[10px] text-[12px]">
      <span className="shrink-0 whitespace-nowrap text-ink-strong">Vorel Code</span>
      <span className="flex min-w-0 items-center gap-2 text-right text-gray-400" data-testid="code-agent-status">
        <span className={`size-2 flex-none rounded-full ${status.dot}`} />
        {status.text}
      </span>
    </div>
  );
}

/** Who is signed in, the state of Vorel Code, and signing out. */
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
        <CodeAgentStatusRow />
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
