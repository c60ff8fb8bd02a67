import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';

import { logError } from '../api/log';
import { errorToText } from '../lib/errorToText';
import type { FileEntry } from '../models/files';
import type { GitFileStatus } from '../models/git';
import { ErrorAlert } from '../ui/ErrorAlert';
import { ChevronRightIcon, FilePlusIcon } from '../ui/icons';
import { listFolder, registerEntry, writeFileText } from './fileCommands';
import { FileIcon } from './FileIcon';
import { gitStatusStyles } from './gitStatus';
import { useGitStatus } from './GitStatusProvider';
import { useOpenedFiles } from './OpenedFilesProvider';

/** Left padding of a tree row at `depth`. */
export const treeIndent = (depth: number) => 8 + 12 * depth;
export const FILE_ICON_WIDTH = 14;
export const FILE_ICON_GAP = 8;

// The same order as String.prototype.localeCompare with no arguments, without
// building a collator for every comparison (a folder can hold 100,000 entries).
const collator = new Intl.Collator();

/** Folders first, then by name in the page's language (letter case does not separate names). */
export function sortEntries(files: readonly FileEntry[]): FileEntry[] {
  const byName = (a: FileEntry, b: FileEntry) => collator.compare(a.name, b.name);
  return [
    ...files.filter((f) => f.kind === 'directory').sort(byName),
    ...files.filter((f) => f.kind !== 'directory').sort(byName),
  ];
}

/**
 * Checks a typed file name against the folder's listed children. Answers the
 * trimmed name to create, null to just close the field, or an error text.
 */
export function checkNewFileName(
  typed: string,
  siblings: readonly { name: string }[],
): { name: string } | { error: string } | null {
  const name = typed.trim();
  if (name === '') return null;
  if (name.includes('/') || name.includes('\\')) return { error: "A name can't contain a slash." };
  const lower = name.toLowerCase();
  if (siblings.some((s) => s.name.toLowerCase() === lower)) return { error: `"${name}" already exists in this folder.` };
  return { name };
}

/** One vertical guide per level above the row. */
function Guides({ depth }: { depth: number }) {
  return (
    <>
      {Array.from({ length: depth }, (_, level) => (
        <span
          key={level}
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 w-px bg-hairline"
          style={{ left: treeIndent(level) + 6 }}
        />
      ))}
    </>
  );
}

function nameStyle(name: string, status: GitFileStatus | undefined): { className: string; style?: CSSProperties } {
  if (status) {
    const style = gitStatusStyles[status];
    return { className: '', style: { color: style.color, opacity: style.opacity } };
  }
  return { className: name.startsWith('.') ? 'text-ink-muted' : '' };
}

const ROW =
  'relative flex h-tree w-full min-w-0 cursor-pointer items-center border-0 bg-transparent pr-2 text-left text-body ' +
  'text-ink-soft outline-none hover:bg-wash focus-visible:bg-wash pointer-coarse:h-tree-touch';

function FileRow({ file, depth }: { file: FileEntry; depth: number }) {
  const { openFile, selected } = useOpenedFiles();
  const { relativePath, fileStatus } = useGitStatus();
  const status = fileStatus(file.path);
  const style = status ? gitStatusStyles[status] : undefined;
  const name = nameStyle(file.name, status);
  const isSelected = file.id === selected;
  return (
    <button
      type="button"
      data-testid={`file-${relativePath(file.path)}`}
      title={style?.label}
      aria-current={isSelected || undefined}
      onClick={() => {
        try {
          openFile(file.id);
        } catch (error) {
          logError(`Failed to show file: ${errorToText(error)}`);
        }
      }}
      className={
        ROW +
        (isSelected
          ? ' bg-wash font-medium text-ink-strong before:absolute before:inset-y-0 before:left-0 before:w-(--accent-bar) before:bg-accent'
          : '')
      }
      style={{ paddingLeft: treeIndent(depth) + FILE_ICON_WIDTH + FILE_ICON_GAP }}
    >
      <Guides depth={depth} />
      <span className="flex flex-none text-ink-muted">
        <FileIcon name={file.name} />
      </span>
      <span className={`ml-2 min-w-0 flex-1 truncate ${name.className}`} style={name.style}>
        {file.name}
      </span>
      {style?.badge && (
        <span className="ml-2 flex-none font-mono text-meta font-semibold" style={{ color: style.color }}>
          {style.badge}
        </span>
      )}
    </button>
  );
}

/** What the tree knows of a folder it has shown: open or not, its listing, new files, the name field. */
interface FolderState {
  open: boolean;
  /** Sorted listing; null until listed. */
  children: FileEntry[] | null;
  /** Files created here stay first until the next listing. */
  created: FileEntry[];
  naming: boolean;
  typed: string;
  error: string | null;
}

const CLOSED: FolderState = { open: false, children: null, created: [], naming: false, typed: '', error: null };

type Row =
  | { kind: 'file'; file: FileEntry; depth: number }
  | { kind: 'folder'; file: FileEntry; depth: number; state: FolderState }
  | { kind: 'naming'; folder: FileEntry; depth: number; state: FolderState };

/** The rows an open tree shows, top to bottom. */
function visibleRows(roots: readonly FileEntry[], folders: ReadonlyMap<string, FolderState>): Row[] {
  const rows: Row[] = [];
  const walk = (files: readonly FileEntry[], depth: number) => {
    for (const file of files) {
      if (file.kind !== 'directory') {
        rows.push({ kind: 'file', file, depth });
        continue;
      }
      const state = folders.get(file.id) ?? CLOSED;
      rows.push({ kind: 'folder', file, depth, state });
      if (!state.open) continue;
      if (state.naming) rows.push({ kind: 'naming', folder: file, depth: depth + 1, state });
      for (const entry of state.created) rows.push({ kind: 'file', file: entry, depth: depth + 1 });
      walk(state.children ?? [], depth + 1);
    }
  };
  walk(roots, 0);
  return rows;
}

/** Closing a folder forgets what lies below it: its subfolders show closed and list anew. */
function forgetBelow(folders: Map<string, FolderState>, state: FolderState) {
  for (const child of state.children ?? []) {
    const below = folders.get(child.id);
    if (!below) continue;
    folders.delete(child.id);
    forgetBelow(folders, below);
  }
}

interface FolderActions {
  toggle(folder: FileEntry): void;
  startNewFile(folder: FileEntry): void;
  type(folder: FileEntry, typed: string): void;
  submit(folder: FileEntry): void;
  closeField(folder: FileEntry): void;
}

function FolderRow({ file, depth, state, actions }: { file: FileEntry; depth: number; state: FolderState; actions: FolderActions }) {
  const { relativePath, folderStatus } = useGitStatus();
  const status = folderStatus(file.path);
  const style = status ? gitStatusStyles[status] : undefined;
  const name = nameStyle(file.name, status);
  const tooltip = status === 'ignored' ? 'Ignored by git' : style ? `Contains ${style.label.toLowerCase()} files` : undefined;
  const relative = relativePath(file.path);
  return (
    <div className="group relative" role="group" aria-label={file.name}>
      <button
        type="button"
        data-testid={`folder-${relative}`}
        aria-expanded={state.open}
        title={tooltip}
        onClick={() => actions.toggle(file)}
        className={ROW}
        style={{ paddingLeft: treeIndent(depth) }}
      >
        <Guides depth={depth} />
        <span className="flex w-[14px] flex-none justify-center text-ink-muted">
          <ChevronRightIcon size={12} className={`transition-transform ${state.open ? 'rotate-90' : ''}`} />
        </span>
        <span className={`ml-2 min-w-0 flex-1 truncate pr-6 ${name.className}`} style={name.style}>
          {file.name}
        </span>
        {style?.badge && (
          <span
            aria-hidden="true"
            className="mr-5 size-1.5 flex-none rounded-full group-hover:hidden"
            style={{ backgroundColor: style.color }}
          />
        )}
      </button>
      <button
        type="button"
        title="New file"
        aria-label={`New file in ${file.name}`}
        data-testid={`new-file-${relative}`}
        onClick={() => actions.startNewFile(file)}
        className={
          'absolute top-1/2 right-1 flex size-5 -translate-y-1/2 cursor-pointer items-center justify-center rounded-ui ' +
          'border-0 bg-transparent p-0 text-ink-muted opacity-0 hover:bg-white/6 hover:text-ink-strong ' +
          'group-hover:opacity-100 focus-visible:opacity-100 touch-visible'
        }
      >
        <FilePlusIcon size={13} />
      </button>
    </div>
  );
}

function NameField({ folder, depth, state, actions }: { folder: FileEntry; depth: number; state: FolderState; actions: FolderActions }) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      actions.submit(folder);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      actions.closeField(folder);
    }
  };
  return (
    <div className="py-0.5 pr-2" style={{ paddingLeft: treeIndent(depth) + FILE_ICON_WIDTH + FILE_ICON_GAP }}>
      <input
        autoFocus
        placeholder="File name"
        aria-label="File name"
        data-testid="new-file-name"
        value={state.typed}
        onChange={(event) => actions.type(folder, event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => {
          if (state.error === null) actions.closeField(folder);
        }}
        className={
          'box-border h-6 w-full rounded-ui border border-hairline bg-surface-700 px-1.5 text-body ' +
          'text-ink-strong outline-none focus:border-accent'
        }
      />
      {state.error !== null && <ErrorAlert className="mt-1">{state.error}</ErrorAlert>}
    </div>
  );
}

/** Height of a row before it is measured (the tree's row token). */
const ROW_ESTIMATE = 26;
/** Rows drawn beyond each edge of the view, so a quick scroll shows no gap. */
const OVERSCAN = 12;

const rowKey = (row: Row) => (row.kind === 'naming' ? `naming:${row.folder.id}` : row.file.id);

/**
 * The tree of the open repository's files in its own scrolling box. Only the
 * rows in view (and a few either side) are in the page, so a folder of 100,000
 * entries costs no more to show than a small one; folders list their children
 * when first opened.
 */
export function FileTree({ files, className }: { files: readonly FileEntry[]; className?: string }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const { openFile } = useOpenedFiles();
  const roots = useMemo(() => sortEntries(files), [files]);
  const [folders, setFolders] = useState<ReadonlyMap<string, FolderState>>(() => new Map());
  const foldersRef = useRef(folders);
  foldersRef.current = folders;
  const loading = useRef(new Map<string, Promise<FileEntry[] | null>>());

  const update = useCallback((folder: FileEntry, change: (state: FolderState, all: Map<string, FolderState>) => FolderState) => {
    setFolders((prev) => {
      const next = new Map(prev);
      next.set(folder.id, change(prev.get(folder.id) ?? CLOSED, next));
      return next;
    });
  }, []);

  const actions = useMemo<FolderActions>(() => {
    const load = (folder: FileEntry): Promise<FileEntry[] | null> => {
      const known = foldersRef.current.get(folder.id)?.children;
      if (known) return Promise.resolve(known);
      let pending = loading.current.get(folder.id);
      if (!pending) {
        pending = listFolder(`${folder.path}/`).then(
          (listed) => {
            // From here on the folder's state holds the listing; a folder closed
            // above and opened again lists anew.
            loading.current.delete(folder.id);
            const sorted = sortEntries(listed);
            update(folder, (state) => ({ ...state, children: sorted }));
            return sorted;
          },
          (failure) => {
            loading.current.delete(folder.id);
            logError(`Couldn't list ${folder.path}: ${errorToText(failure)}`);
            return null;
          },
        );
        loading.current.set(folder.id, pending);
      }
      return pending;
    };
    const closeField = (folder: FileEntry) =>
      update(folder, (state) => ({ ...state, naming: false, typed: '', error: null }));
    const submit = async (folder: FileEntry) => {
      const state = foldersRef.current.get(folder.id) ?? CLOSED;
      const checked = checkNewFileName(state.typed, [...state.created, ...(state.children ?? [])]);
      if (checked === null) return closeField(folder);
      if ('error' in checked) return update(folder, (s) => ({ ...s, error: checked.error }));
      const path = `${folder.path}/${checked.name}`;
      try {
        await writeFileText(path, '');
      } catch (failure) {
        update(folder, (s) => ({ ...s, error: errorToText(failure) }));
        return;
      }
      const entry = registerEntry('file', checked.name, path);
      update(folder, (s) => ({ ...s, created: [entry, ...s.created], naming: false, typed: '', error: null }));
      openFile(entry.id);
    };
    return {
      async toggle(folder) {
        if (foldersRef.current.get(folder.id)?.open) {
          update(folder, (state, all) => {
            forgetBelow(all, state);
            return { ...state, open: false, naming: false, typed: '', error: null };
          });
          return;
        }
        // A failed listing leaves the folder closed.
        if (await load(folder)) update(folder, (state) => ({ ...state, open: true }));
      },
      async startNewFile(folder) {
        if (!(await load(folder))) return;
        update(folder, (state) => ({ ...state, open: true, error: null, typed: '', naming: true }));
      },
      type: (folder, typed) => update(folder, (state) => ({ ...state, typed, error: null })),
      submit: (folder) => void submit(folder),
      closeField,
    };
  }, [openFile, update]);

  const rows = useMemo(() => visibleRows(roots, folders), [roots, folders]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    getItemKey: (index) => rowKey(rows[index]),
    overscan: OVERSCAN,
  });
  const items = virtualizer.getVirtualItems();
  const top = items.length ? items[0].start : 0;
  const bottom = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;

  return (
    <div className={className} ref={scrollRef} data-testid="files-tree">
      <div style={{ paddingTop: top, paddingBottom: bottom }}>
      {items.map((item) => {
        const row = rows[item.index];
        return (
          <div key={item.key} data-index={item.index} ref={virtualizer.measureElement}>
            {row.kind === 'file' ? (
              <FileRow file={row.file} depth={row.depth} />
            ) : row.kind === 'folder' ? (
              <FolderRow file={row.file} depth={row.depth} state={row.state} actions={actions} />
            ) : (
              <NameField folder={row.folder} depth={row.depth} state={row.state} actions={actions} />
            )}
          </div>
        );
      })}
      </div>
    </div>
  );
}
