import { useWorkspace } from './WorkspaceProvider';

/** Stand-in for the repository list of the rail's first item. */
export function RepositoriesPanel() {
  const { entries } = useWorkspace();
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 px-6 text-center">
      <p className="m-0 text-body text-ink-soft">No repositories yet</p>
      <p className="m-0 text-meta text-ink-muted">{entries.length === 0 ? 'Repositories you add show up here.' : ''}</p>
    </div>
  );
}
