import { Popover, Tooltip } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useRef, useState, type KeyboardEvent } from 'react';

import { gitBranches, gitSwitchBranch } from '../api/git';
import { logError } from '../api/log';
import { useOpenedFiles } from '../files/OpenedFilesProvider';
import { errorToText } from '../lib/errorToText';
import type { BranchInfo } from '../models/git';
import { ErrorAlert } from '../ui/ErrorAlert';
import { CheckIcon, ChevronDownIcon } from '../ui/icons';
import { Spinner } from '../ui/Spinner';

const UNSAVED = new Set(['dirty', 'saving', 'error']);

/** The branches whose name holds the trimmed filter, without regard to case, in answer order. */
export function filterBranches(branches: readonly BranchInfo[], filter: string): BranchInfo[] {
  const needle = filter.trim().toLowerCase();
  return branches.filter((b) => b.name.toLowerCase().includes(needle));
}

/** What Enter in the filter does: create the typed branch, switch to the first match, or nothing. */
export function enterAction(
  branches: readonly BranchInfo[],
  filter: string,
): { name: string; create: boolean } | null {
  const name = filter.trim();
  const matches = filterBranches(branches, filter);
  if (name !== '' && matches.length === 0) return { name, create: true };
  if (matches.length > 0 && !matches[0].is_head) return { name: matches[0].name, create: false };
  return null;
}

export interface BranchPopoverProps {
  path: string;
  branch: string | null;
  disabled: boolean;
  onSwitched(): Promise<void>;
}

export function BranchPopover({ path, branch, disabled, onSwitched }: BranchPopoverProps) {
  const { opened, fileState, closeAll } = useOpenedFiles();
  const [open, setOpen] = useState(false);
  const [branches, setBranches] = useState<BranchInfo[] | null>(null);
  const [filter, setFilter] = useState('');
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState('');
  const [switching, setSwitching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const switchingRef = useRef(false);

  const load = async () => {
    try {
      setBranches(await gitBranches(path));
    } catch (failure) {
      logError(`Failed to list branches: ${errorToText(failure)}`);
      setBranches([]);
      setError(errorToText(failure));
    }
  };

  const onOpenChange = (next: boolean) => {
    if (switchingRef.current) return;
    setOpen(next);
    if (!next) return;
    setFilter('');
    setCreating(false);
    setNewName('');
    setError(null);
    void load();
  };

  const switchTo = async (name: string, create: boolean) => {
    if (switchingRef.current) return;
    if (opened.some((id) => UNSAVED.has(fileState(id) ?? 'saved'))) {
      setError('Save or close unsaved files first');
      return;
    }
    switchingRef.current = true;
    setSwitching(true);
    setError(null);
    try {
      await gitSwitchBranch(path, name, create);
      closeAll();
      switchingRef.current = false;
      setOpen(false);
      await onSwitched();
    } catch (failure) {
      logError(`Failed to switch branch: ${errorToText(failure)}`);
      setError(errorToText(failure));
    } finally {
      switchingRef.current = false;
      setSwitching(false);
    }
  };

  const matches = branches ? filterBranches(branches, filter) : [];
  const local = matches.filter((b) => !b.is_remote);
  const remote = matches.filter((b) => b.is_remote);
  const trimmed = filter.trim();

  const onFilterKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || !branches) return;
    e.preventDefault();
    const action = enterAction(branches, filter);
    if (action) void switchTo(action.name, action.create);
  };

  const onNewKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && newName.trim() !== '') {
      e.preventDefault();
      void switchTo(newName.trim(), true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setCreating(false);
    }
  };

  const row = (b: BranchInfo) => (
    <button
      key={`${b.is_remote ? 'r' : 'l'}:${b.name}`}
      type="button"
      disabled={switching}
      data-testid={`branch-${b.name}`}
      className={
        'flex w-full items-center gap-1.5 truncate rounded-[4px] px-2 py-1 text-left text-[12px] enabled:hover:bg-white/6 ' +
        (b.is_head ? 'text-accent' : b.is_remote ? 'text-ink-muted' : 'text-ink-soft')
      }
      onClick={() => (b.is_head ? onOpenChange(false) : void switchTo(b.name, false))}
    >
      {b.is_head ? <CheckIcon size={12} /> : <span className="w-3" />}
      <span className="truncate">{b.name}</span>
    </button>
  );

  const section = (title: string, items: BranchInfo[]) =>
    items.length > 0 && (
      <div>
        <div className="px-2 pb-0.5 pt-1.5 text-[10px] font-semibold uppercase text-ink-muted">{title}</div>
        {items.map(row)}
      </div>
    );

  const newBranchButton = (
    <button
      type="button"
      disabled={switching || !branch}
      className="w-full rounded-[4px] px-2 py-1 text-left text-[12px] text-ink-soft enabled:hover:bg-white/6 disabled:opacity-50"
      onClick={() => setCreating(true)}
    >
      New branch…
    </button>
  );

  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger>
        <button
          type="button"
          title="Switch branch"
          disabled={disabled}
          data-testid="branch-trigger"
          className="inline-flex min-w-0 items-center gap-1 rounded-[4px] px-1.5 py-0.5 text-[12px] text-ink-strong enabled:hover:bg-white/6 disabled:opacity-50"
        >
          <BranchIcon />
          <span className="truncate">{branch ?? 'No commits yet'}</span>
          <ChevronDownIcon size={12} />
        </button>
      </Popover.Trigger>
      <Popover.Content width="300px" align="start" aria-label="Branches" className="p-2">
        <div className="flex flex-col gap-2">
          <div className="text-[12px] font-semibold text-ink-strong">Branches</div>
          {error && <ErrorAlert>{error}</ErrorAlert>}
          <input
            autoFocus
            aria-label="Filter branches"
            placeholder="Filter branches"
            className="rounded-[6px] border border-white/10 bg-surface-950 px-2 py-1 text-[12px] text-ink-strong"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={onFilterKey}
          />
          <div className="max-h-[300px] overflow-y-auto">
            {branches === null && (
              <div className="flex justify-center py-2">
                <Spinner size="1" />
              </div>
            )}
            {section('Local', local)}
            {section('Remote', remote)}
            {branches !== null && trimmed !== '' && matches.length === 0 && (
              <button
                type="button"
                disabled={switching}
                className="w-full rounded-[4px] px-2 py-1 text-left text-[12px] text-ink-soft enabled:hover:bg-white/6"
                onClick={() => void switchTo(trimmed, true)}
              >
                {`Create \u201c${trimmed}\u201d`}
              </button>
            )}
            {branches !== null && branches.length === 0 && trimmed === '' && !error && (
              <div className="px-2 py-1 text-[12px] text-ink-muted">No branches yet</div>
            )}
          </div>
          <div className="border-t border-white/10 pt-1.5">
            {creating ? (
              <input
                autoFocus
                aria-label="New branch name"
                placeholder="New branch name"
                className="w-full rounded-[6px] border border-white/10 bg-surface-950 px-2 py-1 text-[12px] text-ink-strong"
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={onNewKey}
              />
            ) : branch ? (
              newBranchButton
            ) : (
              <Tooltip content="Make a first commit before branching">
                <span>{newBranchButton}</span>
              </Tooltip>
            )}
          </div>
        </div>
      </Popover.Content>
    </Popover.Root>
  );
}

function BranchIcon() {
  return (
    <svg width={12} height={12} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden>
      <circle cx="4" cy="3.5" r="1.5" />
      <circle cx="4" cy="12.5" r="1.5" />
      <circle cx="12" cy="5.5" r="1.5" />
      <path d="M4 5v6M12 7c0 3-8 2-8 4" />
    </svg>
  );
}
