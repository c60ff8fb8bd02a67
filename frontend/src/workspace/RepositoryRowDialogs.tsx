import { AlertDialog, Dialog, TextField } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useEffect, useState } from 'react';

import { serviceWebDomain } from '../lib/config';
import { errorToText } from '../lib/errorToText';
import type { WorkspaceEntryView } from '../models/workspace';
import { Button } from '../ui/Button';
import { stop } from './RepositoryList';
import { useWorkspace } from './WorkspaceProvider';

// A repository row's dialogs: a chunk of their own, loaded the first time a row asks
// for one (the list itself is on the first screen).

export function RenameDialog({ entry, open, onOpenChange, onError }: {
  entry: WorkspaceEntryView;
  open: boolean;
  onOpenChange(open: boolean): void;
  onError(text: string): void;
}) {
  const { rename } = useWorkspace();
  const [name, setName] = useState(entry.repo.name);
  useEffect(() => {
    if (open) setName(entry.repo.name);
  }, [open, entry.repo.name]);

  const submit = () => {
    if (name.trim() === '') return;
    onOpenChange(false);
    rename(entry.repo.id, name).catch((error) => onError(errorToText(error)));
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Content maxWidth="360px" aria-describedby={undefined} onClick={stop} onKeyDown={stop} onPointerDown={stop}>
        <Dialog.Title>Rename</Dialog.Title>
        <form
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <TextField.Root
            autoFocus
            value={name}
            onChange={(event) => setName(event.target.value)}
            data-testid="rename-field"
          />
          <div className="mt-4 flex justify-end gap-2">
            <Button onClick={() => onOpenChange(false)}>Cancel</Button>
            <Button type="submit" variant="primary" disabled={name.trim() === ''}>
              Rename
            </Button>
          </div>
        </form>
      </Dialog.Content>
    </Dialog.Root>
  );
}

export function DeleteDialog({ entry, open, onOpenChange, onError }: {
  entry: WorkspaceEntryView;
  open: boolean;
  onOpenChange(open: boolean): void;
  onError(text: string): void;
}) {
  const { remove } = useWorkspace();
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Content maxWidth="400px" onClick={stop} onKeyDown={stop} onPointerDown={stop}>
        <AlertDialog.Title>{`Delete ${entry.repo.name}?`}</AlertDialog.Title>
        <AlertDialog.Description size="2">
          {`This deletes the folder and everything in it from this device. Anything not pushed to ${serviceWebDomain} is gone for good.`}
        </AlertDialog.Description>
        <div className="mt-4 flex justify-end gap-2">
          <AlertDialog.Cancel>
            <Button>Cancel</Button>
          </AlertDialog.Cancel>
          <AlertDialog.Action>
            <Button
              variant="danger"
              data-testid="confirm-delete"
              onClick={() => remove(entry.repo.id, true).catch((error) => onError(errorToText(error)))}
            >
              Delete
            </Button>
          </AlertDialog.Action>
        </div>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}
