import { Dialog, Select, TextField } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useState, type FormEvent } from 'react';

import { logError } from '../api/log';
import { errorToText } from '../lib/errorToText';
import { maskUserInfo } from '../lib/maskUserInfo';
import { Button } from '../ui/Button';
import { deferred } from '../ui/deferred';
import { FormError } from '../ui/FormError';
import { Spinner } from '../ui/Spinner';
import { useAsyncAction } from '../ui/useAsyncAction';
import { useWorkspace } from './WorkspaceProvider';

// The service's repository list loads when the dialog first opens.
const CloneHostedDialog = deferred(() => import('./CloneHostedDialog').then((m) => m.CloneHostedDialog));

// The one modal host of the repository dialogs. The forms are kept small: they
// pass what was typed to the workspace operations and show their failures.

const TEMPLATES = ['NodeJs', 'Ruby', 'Swift'] as const;

function NewProjectDialog({ onClose }: { onClose(): void }) {
  const { create } = useWorkspace();
  const [name, setName] = useState('');
  const [template, setTemplate] = useState<string>(TEMPLATES[0]);
  const { busy, error, run } = useAsyncAction(async () => {
    await create(name, template);
    onClose();
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (name.trim() !== '') void run();
  };

  return (
    <form onSubmit={submit}>
      <Dialog.Title>New project</Dialog.Title>
      <div className="flex flex-col gap-2">
        <TextField.Root autoFocus placeholder="Name" value={name} onChange={(e) => setName(e.target.value)} />
        <Select.Root value={template} onValueChange={setTemplate}>
          <Select.Trigger variant="soft" />
          <Select.Content>
            {TEMPLATES.map((t) => (
              <Select.Item key={t} value={t}>
                {t}
              </Select.Item>
            ))}
          </Select.Content>
        </Select.Root>
      </div>
      <FormError message={error} />
      <div className="mt-4 flex items-center justify-end gap-2">
        {busy && <Spinner size="1" />}
        <Button onClick={onClose} disabled={busy}>
          Cancel
        </Button>
        <Button type="submit" variant="primary" disabled={busy || name.trim() === ''}>
          Create
        </Button>
      </div>
    </form>
  );
}

function CloneUrlDialog({ onClose, onBack }: { onClose(): void; onBack?(): void }) {
  const { cloneUrl } = useWorkspace();
  const [address, setAddress] = useState('');
  const { busy, error, run } = useAsyncAction(
    async () => {
      await cloneUrl(address);
      onClose();
    },
    {
      // A password typed into the address stays out of the log and off the screen.
      failureText: (failure) => {
        const reason = maskUserInfo(errorToText(failure));
        logError(`Clone of ${maskUserInfo(address)} failed: ${reason}`);
        return `Couldn't clone: ${reason}`;
      },
    },
  );

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (address.trim() !== '') void run();
  };

  return (
    <form onSubmit={submit}>
      <Dialog.Title>Clone from a URL</Dialog.Title>
      <TextField.Root autoFocus placeholder="https://…" value={address} onChange={(e) => setAddress(e.target.value)} />
      <FormError message={error} />
      <div className="mt-4 flex items-center justify-end gap-2">
        {busy && <Spinner size="1" />}
        {onBack && (
          <Button onClick={onBack} disabled={busy}>
            Back
          </Button>
        )}
        <Button type="submit" variant="primary" disabled={busy || address.trim() === ''}>
          Clone
        </Button>
      </div>
    </form>
  );
}

export function RepositoryDialogHost() {
  const { dialog, openDialog } = useWorkspace();
  const close = () => openDialog(null);
  return (
    <Dialog.Root open={dialog !== null} onOpenChange={(open) => !open && close()}>
      <Dialog.Content maxWidth="420px" aria-describedby={undefined} data-testid="repository-dialog">
        {dialog === 'new' && <NewProjectDialog onClose={close} />}
        {dialog === 'clone-vorel' && <CloneHostedDialog onClose={close} onCloneUrl={() => openDialog('clone-url')} />}
        {dialog === 'clone-url' && <CloneUrlDialog onClose={close} onBack={() => openDialog('clone-vorel')} />}
      </Dialog.Content>
    </Dialog.Root>
  );
}
