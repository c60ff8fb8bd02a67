import { useCallback, useEffect, useRef, useState } from 'react';

import { logDebug } from '../api/log';
import type { FileEntry } from '../models/files';
import { LinkButton } from '../ui/Button';
import { ErrorAlert } from '../ui/ErrorAlert';
import { RefreshIcon } from '../ui/icons';
import { Spinner } from '../ui/Spinner';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { listFolder } from './fileCommands';
import { FileTreeList } from './FileTree';
import { GitStatusProvider } from './GitStatusProvider';

type PanelState = 'loading' | 'ready' | 'failed';

/** The open repository's files as a tree whose folders load when opened. */
export function FilesPanel() {
  const { current } = useWorkspace();
  const [state, setState] = useState<PanelState>('loading');
  const [roots, setRoots] = useState<FileEntry[]>([]);
  // A new value remounts the whole tree, so every folder closes and lists anew.
  const [treeKey, setTreeKey] = useState(0);
  const request = useRef(0);

  const id = current?.entry.repo.id;
  const path = current?.entry.path;

  const load = useCallback(() => {
    const mine = ++request.current;
    if (path === undefined) {
      setRoots([]);
      setState('ready');
      return;
    }
    setState('loading');
    listFolder(`${path}/`).then(
      (entries) => {
        if (request.current !== mine) return;
        logDebug(`Files loaded: ${entries.length}`);
        setRoots(entries);
        setTreeKey((key) => key + 1);
        setState('ready');
      },
      () => {
        if (request.current === mine) setState('failed');
      },
    );
  }, [path]);

  useEffect(() => {
    load();
  }, [id, load]);

  if (!current) {
    return <div className="flex flex-1 items-center justify-center text-body text-ink-muted">No repository open</div>;
  }

  if (state === 'loading') {
    return (
      <div className="flex flex-1 items-center justify-center gap-2 text-body text-ink-muted" data-testid="files-loading">
        <Spinner size="2" />
        Loading…
      </div>
    );
  }

  if (state === 'failed') {
    return (
      <div className="p-3">
        <ErrorAlert
          title="Couldn't load the repository"
          action={
            <LinkButton className="text-meta" onClick={load}>
              Try again
            </LinkButton>
          }
        />
      </div>
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="files-panel">
      <div className="flex h-8 flex-none items-center justify-between gap-2 pr-1.5 pl-3">
        <span className="truncate text-title font-semibold uppercase text-ink-muted">{current.entry.repo.name}</span>
        <button
          type="button"
          title="Refresh"
          aria-label="Refresh files"
          data-testid="files-refresh"
          onClick={load}
          className="toolbar-button size-6!"
        >
          <RefreshIcon size={13} />
        </button>
      </div>
      <GitStatusProvider root={current.entry.path}>
        <div className="min-h-0 flex-1 overflow-auto pb-4" key={treeKey}>
          {roots.length === 0 ? (
            <p className="m-0 px-3 py-6 text-center text-body text-ink-muted">No files found</p>
          ) : (
            <FileTreeList files={roots} depth={0} />
          )}
        </div>
      </GitStatusProvider>
    </div>
  );
}
