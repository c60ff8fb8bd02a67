import { useEffect, useState, type SyntheticEvent } from 'react';

import { copyText } from '../api/clipboard';
import { revealInFolder } from '../api/opener';
import { repositorySummary } from '../api/workspace';
import { serviceWebDomain } from '../lib/config';
import { errorToText } from '../lib/errorToText';
import { shortenPaths } from '../lib/paths';
import { platformFlags, type PlatformFlags } from '../lib/platform';
import type { RepoSummary, WorkspaceEntryView } from '../models/workspace';
import { LinkButton } from '../ui/Button';
import { deferred, useLatch } from '../ui/deferred';
import { DotsIcon, PlusIcon } from '../ui/icons';
import { OnDemandContextMenu, OnDemandDropdownMenu, useKeptFocus, type Popups } from '../ui/onDemandPopups';
import { Spinner } from '../ui/Spinner';
import { useHomeDir } from './helpers';
import { useWorkspace } from './WorkspaceProvider';

/** Where a row says the repository lives. */
export function entryLocationText(entry: WorkspaceEntryView, home?: string | null): string {
  if (entry.repo.location.kind === 'linked') return shortenPaths(entry.path, undefined, home);
  if (entry.repo.remote) return `${entry.repo.remote.host}/${entry.repo.remote.full_name}`;
  return 'On this device';
}

export type RowAction = 'open' | 'locate' | 'reveal' | 'rename' | 'copy-remote' | 'separator' | 'remove' | 'delete';

/** The items of a row's menu, in order, for this entry on this platform. */
export function rowMenuItems(entry: WorkspaceEntryView, flags: PlatformFlags = platformFlags()): RowAction[] {
  const items: RowAction[] = [];
  items.push(entry.missing ? 'locate' : 'open');
  if (!flags.isMobile && !entry.missing) items.push('reveal');
  items.push('rename');
  if (entry.repo.remote) items.push('copy-remote');
  items.push('separator', 'remove');
  if (entry.repo.location.kind === 'managed') items.push('delete');
  return items;
}

export function revealLabel(flags: PlatformFlags = platformFlags()): string {
  if (flags.name === 'windows') return 'Show in Explorer';
  if (flags.isMac) return 'Show in Finder';
  return 'Show in file manager';
}

/** The row's summary, asked for again whenever the row gets a new entry record. */
export function useRepoSummary(entry: WorkspaceEntryView): RepoSummary | null {
  const [summary, setSummary] = useState<RepoSummary | null>(null);
  useEffect(() => {
    if (entry.missing) {
      setSummary(null);
      return;
    }
    let live = true;
    repositorySummary(entry.repo.id).then(
      (answer) => live && setSummary(answer ?? null),
      () => live && setSummary(null),
    );
    return () => {
      live = false;
    };
  }, [entry]);
  return summary;
}

// Clicks, keys and pointer presses inside a row's menus, buttons and dialogs
// must not reach the row: React passes them up through portals too.
export const stop = (event: SyntheticEvent) => event.stopPropagation();

// A row's rename and delete dialogs load when one is first asked for.
const RenameDialog = deferred(() => import('./RepositoryRowDialogs').then((m) => m.RenameDialog));
const DeleteDialog = deferred(() => import('./RepositoryRowDialogs').then((m) => m.DeleteDialog));

interface RowCallbacks {
  onOpened?(): void;
  onError(text: string): void;
}

/** One repository of the list. */
export function RepositoryItem({ entry, onOpened, onError }: { entry: WorkspaceEntryView } & RowCallbacks) {
  const { current, open, locate, remove } = useWorkspace();
  const home = useHomeDir();
  const summary = useRepoSummary(entry);
  const [renaming, setRenaming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // The actions menu sits inside the row's context-menu trigger and is drawn
  // anew with it when the menus' code arrives: its state and focus live here.
  const [actionsOpen, setActionsOpen] = useState(false);
  const actionsFocus = useKeptFocus();
  const renameAsked = useLatch(renaming);
  const deleteAsked = useLatch(deleting);
  const { repo, missing } = entry;
  const isOpen = current?.entry.repo.id === repo.id;
  const flags = platformFlags();

  const openRow = () => {
    if (missing) return;
    open(repo.id).then(
      () => onOpened?.(),
      (error) => onError(errorToText(error)),
    );
  };
  const runLocate = () => {
    locate(repo.id).catch((error) => onError(errorToText(error)));
  };

  const act = (action: RowAction) => {
    switch (action) {
      case 'open':
        return openRow();
      case 'locate':
        return runLocate();
      case 'reveal':
        return void revealInFolder(entry.path).catch((error) => onError(errorToText(error)));
      case 'rename':
        return setRenaming(true);
      case 'copy-remote':
        return void copyText(repo.remote?.web_url ?? '').catch((error) => onError(errorToText(error)));
      case 'remove':
        return void remove(repo.id, false).catch((error) => onError(errorToText(error)));
      case 'delete':
        return setDeleting(true);
    }
  };

  const labels: Record<Exclude<RowAction, 'separator'>, string> = {
    open: 'Open',
    locate: 'Locate…',
    reveal: revealLabel(flags),
    rename: 'Rename…',
    'copy-remote': 'Copy remote URL',
    remove: 'Remove from list',
    delete: 'Delete…',
  };

  const menuItems = (Menu: Popups['DropdownMenu'] | Popups['ContextMenu']) =>
    rowMenuItems(entry, flags).map((action, index) =>
      action === 'separator' ? (
        <Menu.Separator key={`separator-${index}`} />
      ) : (
        <Menu.Item
          key={action}
          color={action === 'delete' ? 'red' : undefined}
          data-testid={`repo-menu-${action}`}
          onSelect={() => act(action)}
        >
          {labels[action]}
        </Menu.Item>
      ),
    );

  return (
    <>
      <OnDemandContextMenu
        trigger={
          <div
            role="option"
            aria-selected={isOpen}
            aria-disabled={missing || undefined}
            tabIndex={0}
            title={entry.path}
            data-testid="repo-row"
            data-repo-id={repo.id}
            data-repo-name={repo.name}
            data-missing={missing}
            onClick={openRow}
            onKeyDown={(event) => {
              if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
                event.preventDefault();
                openRow();
              }
            }}
            className={
              'group relative flex min-h-row cursor-pointer items-center gap-2 py-1.5 pr-1.5 pl-3 outline-none ' +
              'hover:bg-wash focus-visible:bg-wash pointer-coarse:min-h-row-touch ' +
              (isOpen ? 'bg-wash before:absolute before:inset-y-0 before:left-0 before:w-(--accent-bar) before:bg-accent' : '') +
              (missing ? ' cursor-default' : '')
            }
          >
            <div className="flex min-w-0 flex-1 flex-col">
              <span
                className={
                  'truncate text-body ' +
                  (isOpen ? 'font-semibold text-ink-strong' : 'text-ink-soft') +
                  (missing ? ' opacity-60' : '')
                }
              >
                {repo.name}
              </span>
              <span className="truncate text-meta text-ink-muted">
                {missing ? (
                  <>
                    <span className="text-negative">Missing</span>
                    {' · '}
                    <LinkButton
                      className="text-meta"
                      onClick={(event) => {
                        event.stopPropagation();
                        runLocate();
                      }}
                      onKeyDown={stop}
                    >
                      Locate
                    </LinkButton>
                  </>
                ) : (
                  entryLocationText(entry, home)
                )}
              </span>
            </div>
            {summary && !missing && (
              <span className="flex-none truncate text-meta text-ink-muted" data-testid="repo-summary">
                {summary.branch ?? '—'}
                {summary.changed > 0 ? ` · ${summary.changed}` : ''}
              </span>
            )}
            <OnDemandDropdownMenu
              modal={false}
              open={actionsOpen}
              onOpenChange={setActionsOpen}
              trigger={
                <button
                  ref={actionsFocus}
                  type="button"
                  aria-label={`Actions for ${repo.name}`}
                  title={`Actions for ${repo.name}`}
                  data-testid="repo-actions"
                  onClick={stop}
                  onKeyDown={stop}
                  className={
                    'flex size-6 flex-none cursor-pointer items-center justify-center rounded-ui border-0 bg-transparent p-0 ' +
                    'text-ink-muted opacity-0 hover:bg-white/6 hover:text-ink-strong group-hover:opacity-100 ' +
                    'focus-visible:opacity-100 data-[state=open]:opacity-100 touch-visible'
                  }
                >
                  <DotsIcon size={14} />
                </button>
              }
              content={(Menu) => (
                <Menu.Content align="end" size="1" onClick={stop} onKeyDown={stop}>
                  {menuItems(Menu)}
                </Menu.Content>
              )}
            />
          </div>
        }
        content={(Menu) => (
          <Menu.Content size="1" onClick={stop} onKeyDown={stop}>
            {menuItems(Menu)}
          </Menu.Content>
        )}
      />
      {renameAsked && <RenameDialog entry={entry} open={renaming} onOpenChange={setRenaming} onError={onError} />}
      {deleteAsked && <DeleteDialog entry={entry} open={deleting} onOpenChange={setDeleting} onError={onError} />}
    </>
  );
}

/** The small "+" menu of the list's hosts. */
export function AddRepositoryMenu({ onError }: { onError(text: string): void }) {
  const { openDialog, linkFolder } = useWorkspace();
  const desktop = !platformFlags().isMobile;
  return (
    <OnDemandDropdownMenu
      modal={false}
      trigger={
        <button
          type="button"
          aria-label="Add a repository"
          title="Add a repository"
          data-testid="add-repository"
          className="toolbar-button size-6!"
        >
          <PlusIcon size={14} />
        </button>
      }
      content={(Menu) => (
        <Menu.Content align="end" size="1">
          <Menu.Item data-testid="add-new" onSelect={() => openDialog('new')}>
            New project…
          </Menu.Item>
          <Menu.Item data-testid="add-clone" onSelect={() => openDialog('clone-vorel')}>
            {`Clone from ${serviceWebDomain}…`}
          </Menu.Item>
          {desktop && (
            <Menu.Item
              data-testid="add-open-folder"
              onSelect={() => void linkFolder().catch((error) => onError(errorToText(error)))}
            >
              Open folder…
            </Menu.Item>
          )}
        </Menu.Content>
      )}
    />
  );
}

/** The repositories of the profile, or what to do when there are none. */
export function RepositoryList({ onOpened, onError }: RowCallbacks) {
  const { ready, entries, openDialog, linkFolder } = useWorkspace();
  if (!ready) {
    return (
      <div className="flex flex-1 items-center justify-center py-6">
        <Spinner size="1" />
      </div>
    );
  }
  if (entries.length === 0) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 px-6 py-6 text-center" data-testid="repo-empty">
        <p className="m-0 text-body text-ink-soft">No repositories yet</p>
        <LinkButton className="text-body" onClick={() => openDialog('new')}>
          New project…
        </LinkButton>
        <LinkButton className="text-body" onClick={() => openDialog('clone-vorel')}>
          {`Clone from ${serviceWebDomain}…`}
        </LinkButton>
        {!platformFlags().isMobile && (
          <LinkButton
            className="text-body"
            onClick={() => void linkFolder().catch((error) => onError(errorToText(error)))}
          >
            Open folder…
          </LinkButton>
        )}
      </div>
    );
  }
  return (
    <div role="listbox" aria-label="Repositories" className="flex flex-col py-1" data-testid="repo-list">
      {entries.map((entry) => (
        <RepositoryItem key={entry.repo.id} entry={entry} onOpened={onOpened} onError={onError} />
      ))}
    </div>
  );
}
