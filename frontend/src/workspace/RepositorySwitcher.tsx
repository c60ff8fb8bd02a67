import { Popover } from '@radix-ui/themes';
import { useState } from 'react';

import { ChevronDownIcon } from '../shell/icons';
import { shortcutLabel, useWindowShortcut } from '../shell/shortcuts';
import { useWorkspace } from './WorkspaceProvider';

/** The title bar's repository button and its popover (Ctrl+O toggles it). */
export function RepositorySwitcher() {
  const { current } = useWorkspace();
  const [open, setOpen] = useState(false);
  useWindowShortcut('o', () => setOpen((v) => !v));

  const label = shortcutLabel('O');
  const name = current?.entry.repo.name ?? 'No repository';
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger>
        <button
          type="button"
          title={label ? `Switch repository (${label})` : 'Switch repository'}
          className={
            'flex h-7 min-w-0 max-w-[280px] cursor-pointer items-center gap-1.5 rounded-[6px] border-0 bg-transparent ' +
            'px-2 text-[12px] font-medium text-ink-soft transition-colors hover:bg-white/4 hover:text-ink-strong ' +
            'focus-visible:outline-2 focus-visible:outline-brand-400'
          }
        >
          <span className="truncate">{name}</span>
          <ChevronDownIcon size={12} className="flex-none text-ink-muted" />
        </button>
      </Popover.Trigger>
      <Popover.Content width="300px" align="start" aria-label="Repositories" className="p-0!">
        <div className="flex h-10 items-center border-b border-hairline px-3 text-title font-semibold uppercase text-ink-soft">
          Repositories
        </div>
        <p className="m-0 px-3 py-6 text-center text-body text-ink-muted">No repositories yet</p>
      </Popover.Content>
    </Popover.Root>
  );
}
