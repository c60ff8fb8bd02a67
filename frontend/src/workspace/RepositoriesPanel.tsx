import { useNotice } from './helpers';
import { AddRepositoryMenu, RepositoryList } from './RepositoryList';

/**
 * The panel of the rail's first item: its own header (the title with the add
 * menu), the notice of the last failure, and the list.
 */
export function RepositoriesPanel() {
  const { notice, setNotice } = useNotice();
  return (
    <>
      <div className="side-panel-header justify-between gap-2">
        <h1 className="m-0 truncate text-title font-semibold uppercase text-ink-soft">Repositories</h1>
        <AddRepositoryMenu onError={setNotice} />
      </div>
      {notice !== null && (
        <button
          type="button"
          title="Dismiss"
          data-testid="repo-notice"
          onClick={() => setNotice(null)}
          className={
            'mx-2 mt-2 cursor-pointer rounded-ui border-0 bg-negative-wash px-2.5 py-2 text-left text-meta ' +
            'text-negative [overflow-wrap:anywhere]'
          }
        >
          {notice}
        </button>
      )}
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
        <RepositoryList onError={setNotice} />
      </div>
    </>
  );
}
