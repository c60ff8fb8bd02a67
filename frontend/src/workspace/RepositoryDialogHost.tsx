import { Dialog } from '@radix-ui/themes';

import { Button } from '../shell/Button';
import { useWorkspace } from './WorkspaceProvider';

const TITLES = { new: 'New project', 'clone-vorel': 'Clone a repository', 'clone-url': 'Clone from a URL' } as const;

/** The one modal host of the repository dialogs; a stand-in until they land. */
export function RepositoryDialogHost() {
  const { dialog, openDialog } = useWorkspace();
  return (
    <Dialog.Root open={dialog !== null} onOpenChange={(open) => !open && openDialog(null)}>
      <Dialog.Content maxWidth="420px">
        <Dialog.Title>{dialog ? TITLES[dialog] : ''}</Dialog.Title>
        <Dialog.Description size="2" color="gray">
          This isn't available in this build yet.
        </Dialog.Description>
        <div className="mt-4 flex justify-end">
          <Button onClick={() => openDialog(null)}>Close</Button>
        </div>
      </Dialog.Content>
    </Dialog.Root>
  );
}
