import { AlertDialog, Checkbox } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useState } from 'react';

import { removeAccount } from '../api/account';
import { logError } from '../api/log';
import { serviceWebDomain } from '../lib/config';
import type { User } from '../models/account';
import { Button } from '../ui/Button';
import { SettingsSection } from '../ui/SettingsLayout';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { useEnvironment } from './EnvironmentProvider';

export interface DeleteAccountSectionProps {
  user: User;
  accessToken: string;
  onLoggedOut(): void;
}

/** Removes the account at the service, optionally with this device's copies of its repositories. */
export function DeleteAccountSection({ user, accessToken, onLoggedOut }: DeleteAccountSectionProps) {
  const { current: env } = useEnvironment();
  const { profileKey, deleteProfile } = useWorkspace();
  const [open, setOpen] = useState(false);
  const [alsoRepositories, setAlsoRepositories] = useState(false);

  const remove = async () => {
    setOpen(false);
    try {
      await removeAccount(env, accessToken);
    } catch (failure) {
      logError(`Error: ${JSON.stringify(failure)}`);
      return;
    }
    if (alsoRepositories) {
      try {
        await deleteProfile(profileKey);
      } catch (failure) {
        logError(`Couldn't delete the workspace ${profileKey}: ${JSON.stringify(failure)}`);
      }
    }
    onLoggedOut();
  };

  return (
    <SettingsSection title="Delete account">
      <p className="m-0 text-[11px] leading-relaxed text-gray-500">
        Removes your {serviceWebDomain} account and your access to its projects. This can&apos;t be undone.
      </p>
      <div>
        <Button variant="danger" onClick={() => setOpen(true)}>
          Delete account…
        </Button>
      </div>
      <AlertDialog.Root open={open} onOpenChange={setOpen}>
        <AlertDialog.Content maxWidth="420px">
          <AlertDialog.Title>Delete your account?</AlertDialog.Title>
          <AlertDialog.Description size="2">
            {user.email} and its access to your projects will be removed from {serviceWebDomain}. This can&apos;t be
            undone.
          </AlertDialog.Description>
          <label className="mt-3 flex items-center gap-2 text-[12px]">
            <Checkbox checked={alsoRepositories} onCheckedChange={(v) => setAlsoRepositories(v === true)} />
            Also delete this account&apos;s repositories from this device
          </label>
          <div className="mt-4 flex justify-end gap-2">
            <Button onClick={() => setOpen(false)}>Cancel</Button>
            <Button variant="danger" onClick={() => void remove()}>
              Delete account
            </Button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Root>
    </SettingsSection>
  );
}
