import { useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';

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

/** Folders first, then by name in the page's language (letter case does not separate names). */
export function sortEntries(files: readonly FileEntry[]): FileEntry[] {
  const byName = (a: FileEntry, b: FileEntry) => a.name.localeCompare(b.name);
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

export function FolderNode({ file, depth }: { file: FileEntry; depth: number }) {
  const { openFile } = useOpenedFiles();
  const { relativePath, folderStatus } = useGitStatus();
  const [children, setChildren] = useState<FileEntry[] | null>(null);
  // Files created here stay first until the next listing.
  const [created, setCreated] = useState<FileEntry[]>([]);
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const loading = useRef<Promise<FileEntry[] | null> | null>(null);

  const load = (): Promise<FileEntry[] | null> => {
    if (children) return Promise.resolve(children);
    loading.current ??= listFolder(`${file.path}/`).then(
      (listed) => {
        setChildren(listed);
        return listed;
      },
      (failure) => {
        loading.current = null;
        logError(`Couldn't list ${file.path}: ${errorToText(failure)}`);
        return null;
      },
    );
    return loading.current;
  };

  const closeField = () => {
    setNaming(false);
    setTyped('');
    setError(null);
  };

  const toggle = async () => {
    if (open) {
      setOpen(false);
      closeField();
      return;
    }
    // A failed listing leaves the folder closed.
    if (await load()) setOpen(true);
  };

  const startNewFile = async () => {
    if (!(await load())) return;
    setOpen(true);
    setError(null);
    setTyped('');
    setNaming(true);
  };

  const submit = async () => {
    const checked = checkNewFileName(typed, [...created, ...(children ?? [])]);
    if (checked === null) return closeField();
    if ('error' in checked) return setError(checked.error);
    const path = `${file.path}/${checked.name}`;
    try {
      await writeFileText(path, '');
    } catch (failure) {
      setError(errorToText(failure));
      return;
    }
    const entry = registerEntry('file', checked.name, path);
    setCreated((prev) => [entry, ...prev]);
    closeField();
    openFile(entry.id);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void submit();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeField();
    }
  };

  const status = folderStatus(file.path);
  const style = status ? gitStatusStyles[status] : undefined;
  const name = nameStyle(file.name, status);
  const tooltip = status === 'ignored' ? 'Ignored by git' : style ? `Contains ${style.label.toLowerCase()} files` : undefined;
  const relative = relativePath(file.path);

  return (
    <div role="group" aria-label={file.name}>
      <div className="group relative">
        <button
          type="button"
          data-testid={`folder-${relative}`}
          aria-expanded={open}
          title={tooltip}
          onClick={() => void toggle()}
          className={ROW}
          style={{ paddingLeft: treeIndent(depth) }}
        >
          <Guides depth={depth} />
          <span className="flex w-[14px] flex-none justify-center text-ink-muted">
            <ChevronRightIcon size={12} className={`transition-transform ${open ? 'rotate-90' : ''}`} />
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
          onClick={() => void startNewFile()}
          className={
            'absolute top-1/2 right-1 flex size-5 -translate-y-1/2 cursor-pointer items-center justify-center rounded-ui ' +
            'border-0 bg-transparent p-0 text-ink-muted opacity-0 hover:bg-white/6 hover:text-ink-strong ' +
            'group-hover:opacity-100 focus-visible:opacity-100 touch-visible'
          }
        >
          <FilePlusIcon size={13} />
        </button>
      </div>
      {open && (
        <>
          {naming && (
            <div className="py-0.5 pr-2" style={{ paddingLeft: treeIndent(depth + 1) + FILE_ICON_WIDTH + FILE_ICON_GAP }}>
              <input
                autoFocus
                placeholder="File name"
                aria-label="File name"
                data-testid="new-file-name"
                value={typed}
                onChange={(event) => {
                  setTyped(event.target.value);
                  setError(null);
                }}
                onKeyDown={onKeyDown}
                onBlur={() => {
                  if (error === null) closeField();
                }}
                className={
                  'box-border h-6 w-full rounded-ui border border-hairline bg-surface-700 px-1.5 text-body ' +
                  'text-ink-strong outline-none focus:border-accent'
                }
              />
              {error !== null && <ErrorAlert className="mt-1">{error}</ErrorAlert>}
            </div>
          )}
          {created.map((entry) => (
            <FileRow key={entry.id} file={entry} depth={depth + 1} />
          ))}
          <FileTreeList files={children ?? []} depth={depth + 1} />
        </>
      )}
    </div>
  );
}

export function FileTreeList({ files, depth }: { files: readonly FileEntry[]; depth: number }) {
  return (
    <>
      {sortEntries(files).map((file) =>
        file.kind === 'directory' ? (
          <FolderNode key={file.id} file={file} depth={depth} />
        ) : (
          <FileRow key={file.id} file={file} depth={depth} />
        ),
      )}
    </>
  );
}
