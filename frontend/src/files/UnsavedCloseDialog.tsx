import { AlertDialog } from '@radix-ui/themes';
import '../ui/radix-components.css';

import { Button } from '../ui/Button';

/** Asks whether to close a tab whose file could not be saved; a chunk of its own. */
export function UnsavedCloseDialog({ open, message, onAnswer }: {
  open: boolean;
  message: string | undefined;
  onAnswer(close: boolean): void;
}) {
  return (
    <AlertDialog.Root open={open} onOpenChange={(isOpen) => !isOpen && onAnswer(false)}>
      <AlertDialog.Content maxWidth="400px" data-testid="unsaved-close-dialog">
        <AlertDialog.Title>Couldn't save</AlertDialog.Title>
        <AlertDialog.Description size="2">{message}</AlertDialog.Description>
        <div className="mt-4 flex justify-end gap-2">
          <Button data-testid="keep-open" onClick={() => onAnswer(false)}>
            Keep open
          </Button>
          <Button variant="danger" data-testid="close-anyway" onClick={() => onAnswer(true)}>
            Close anyway
          </Button>
        </div>
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}
