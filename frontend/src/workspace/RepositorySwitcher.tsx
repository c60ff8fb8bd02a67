import { useState } from 'react';

import { ErrorAlert } from '../ui/ErrorAlert';
import { ChevronDownIcon } from '../ui/icons';
import { OnDemandPopover } from '../ui/onDemandPopups';
import { shortcutLabel, useWindowShortcut } from '../ui/shortcuts';
import { useNotice } from './helpers';
import { AddRepositoryMenu, RepositoryList } from './RepositoryList';
import { useWorkspace } from './WorkspaceProvider';

/** The title bar's repository button and its popover (Ctrl+O toggles it). */
export function RepositorySwitcher() {
  const { current } = useWorkspace();
  const [open, setOpen] = useState(false);
  // The notice has no dismiss action: it stays until another error replaces it.
  const { notice, setNotice } = useNotice();
  useWindowShortcut('o', () => setOpen((v) => !v));

  const label = shortcutLabel('O');
  const name = current?.entry.repo.name ?? 'No repository';
  return (
    <OnDemandPopover
      open={open}
      onOpenChange={setOpen}
      trigger={
        <button
          type="button"
          title={label ? `Switch repository (${label})` : 'Switch repository'}
          data-testid="repo-switcher"
          className={
            'flex h-7 min-w-0 max-w-[280px] cursor-pointer items-center gap-1.5 rounded-[6px] border-0 bg-transparent ' +
            'px-2 text-[12px] font-medium text-ink-soft transition-colors hover:bg-white/4 hover:text-ink-strong ' +
            'focus-visible:outline-2 focus-visible:outline-brand-400'
          }
        >
          <span className="truncate" data-testid="repo-switcher-name">
            {name}
          </span>
          <ChevronDownIcon size={12} className="flex-none text-ink-muted" />
        </button>
      }
      content={(Popover) => (
        <Popover.Content width="300px" align="start" aria-label="Repositories" className="p-0!" data-testid="repo-switcher-popover">
          <div className="flex h-10 items-center justify-between gap-2 border-b border-hairline px-3">
            <span className="text-title font-semibold uppercase text-ink-soft">Repositories</span>
            <AddRepositoryMenu onError={setNotice} />
          </div>
          {notice !== null && <ErrorAlert className="mx-2 mt-2">{notice}</ErrorAlert>}
          <div className="flex max-h-[360px] flex-col overflow-y-auto">
            <RepositoryList onOpened={() => setOpen(false)} onError={setNotice} />
          </div>
        </Popover.Content>
      )}
    />
  );
}
