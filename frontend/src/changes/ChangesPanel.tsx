import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { useAccount } from '../account/AccountProvider';
import { useEnvironment } from '../account/EnvironmentProvider';
import { gitLog } from '../api/git';
import { pullRepo, pushRepo } from '../api/hosted';
import { logError } from '../api/log';
import { repositorySummary } from '../api/workspace';
import { serviceWebDomain } from '../lib/config';
import { asJson, errorToText } from '../lib/errorToText';
import type { CommitInfo } from '../models/git';
import type { RepoSummary } from '../models/workspace';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { Button } from '../ui/Button';
import { ErrorAlert } from '../ui/ErrorAlert';
import { ExpandIcon, PullIcon, PushIcon } from '../ui/icons';
import { useSidePanelSize, type SidePanelSize } from '../ui/SidePanelSizeContext';
import { Spinner } from '../ui/Spinner';
import { BranchPopover } from './BranchPopover';
import { CommitBox } from './CommitBox';
import { HistoryGraphRow } from './HistoryGraphRow';
import { layoutHistoryLanes } from './lanes';
import { relativeTime } from './relativeTime';

type Phase = 'loading' | 'loaded' | 'failed';
type Sync = 'none' | 'pull' | 'push';

interface Notice {
  text: string;
  error: boolean;
}

/**
 * The notice of a failed push: the publish-first hint only when the repository
 * has no `origin`; any other failure (an expired sign-in, a refused token, a
 * rejected push) shows its own text.
 */
export function pushFailureNotice(failure: unknown): string {
  const text = errorToText(failure);
  return text.startsWith("No 'origin' remote.") ? `Publish to ${serviceWebDomain} first, then push.` : text;
}

const NEXT_SIZE: Record<SidePanelSize, SidePanelSize> = { compact: 'expanded', expanded: 'full', full: 'compact' };
const SIZE_LABEL: Record<SidePanelSize, string> = { compact: 'Expand', expanded: 'Fill editor', full: 'Collapse' };

/** The open repository's branch, commit box, last notice and history graph. */
export function ChangesPanel() {
  const { current } = useWorkspace();
  const { loggedIn, accessToken } = useAccount();
  const { current: env } = useEnvironment();
  const id = current?.entry.repo.id ?? null;
  const path = current?.entry.path ?? null;
  const [summary, setSummary] = useState<RepoSummary | null>(null);
  const [commits, setCommits] = useState<CommitInfo[]>([]);
  const [phase, setPhase] = useState<Phase>('loading');
  const [notice, setNotice] = useState<Notice | null>(null);
  const [sync, setSync] = useState<Sync>('none');
  const target = useRef({ id, path });
  target.current = { id, path };

  const load = useCallback(async (withSpinner: boolean) => {
    const { id: repoId, path: repoPath } = target.current;
    if (withSpinner) setPhase('loading');
    if (!repoId || !repoPath) {
      setPhase('loaded');
      return;
    }
    repositorySummary(repoId).then(
      (answer) => target.current.id === repoId && setSummary(answer),
      () => target.current.id === repoId && setSummary(null),
    );
    try {
      const answer = await gitLog(repoPath);
      if (target.current.id !== repoId) return;
      setCommits(Array.isArray(answer) ? answer : []);
      setPhase('loaded');
    } catch (failure) {
      if (target.current.id !== repoId) return;
      logError(`Failed to load history: ${errorToText(failure)}`);
      setPhase('failed');
    }
  }, []);

  useEffect(() => {
    setNotice(null);
    void load(true);
  }, [id, load]);

  // A notice speaks of the branch it was given on: another branch clears it.
  const branch = summary ? (summary.branch ?? null) : undefined;
  const shownBranch = useRef(branch);
  useEffect(() => {
    if (branch === undefined) return;
    if (shownBranch.current !== undefined && shownBranch.current !== branch) setNotice(null);
    shownBranch.current = branch;
  }, [branch]);

  const layout = useMemo(() => layoutHistoryLanes(commits), [commits]);

  if (phase === 'loading') {
    return (
      <div className="flex flex-1 items-center justify-center gap-2 text-body text-ink-muted">
        <Spinner size="2" />
        Loading…
      </div>
    );
  }
  if (phase === 'failed') {
    return (
      <div className="p-3">
        <ErrorAlert
          title="Couldn't load the history"
          action={
            <Button variant="ghost" onClick={() => void load(true)}>
              Try again
            </Button>
          }
        />
      </div>
    );
  }
  if (!path) {
    return <div className="flex flex-1 items-center justify-center text-body text-ink-muted">No repository open</div>;
  }

  const onCommitted = async (shortId: string) => {
    setNotice({ text: `Committed ${shortId}.`, error: false });
    await load(false);
  };

  const pull = async () => {
    if (!accessToken || sync !== 'none') return;
    setSync('pull');
    setNotice(null);
    try {
      const message = await pullRepo(env, path, accessToken);
      setNotice({ text: message, error: false });
      await load(false);
    } catch (failure) {
      logError(`Pull failed: ${asJson(failure)}`);
      // The back end's own sentence says what to do (merge by hand, push the branch first).
      setNotice({ text: errorToText(failure), error: true });
    } finally {
      setSync('none');
    }
  };

  const push = async () => {
    if (!accessToken || sync !== 'none') return;
    setSync('push');
    setNotice(null);
    try {
      await pushRepo(env, path, accessToken);
      setNotice({ text: `Pushed to ${serviceWebDomain}.`, error: false });
    } catch (failure) {
      logError(`Push failed: ${asJson(failure)}`);
      setNotice({ text: pushFailureNotice(failure), error: true });
    } finally {
      setSync('none');
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="changes-panel">
      <div className="flex h-8 flex-none items-center gap-1 px-2">
        <BranchPopover
          path={path}
          branch={summary?.branch ?? null}
          disabled={sync !== 'none'}
          onSwitched={() => load(false)}
        />
        <div className="flex-1" />
        {loggedIn && (
          <>
            <SyncButton label="Pull" testId="git-pull" running={sync === 'pull'} disabled={sync !== 'none'} onClick={pull}>
              <PullIcon size={14} />
            </SyncButton>
            <SyncButton label="Push" testId="git-push" running={sync === 'push'} disabled={sync !== 'none'} onClick={push}>
              <PushIcon size={14} />
            </SyncButton>
          </>
        )}
        <SizeButton />
      </div>
      <CommitBox path={path} onCommitted={onCommitted} />
      {notice &&
        (notice.error ? (
          <div className="px-3 pb-2">
            <ErrorAlert title="Sync failed">{notice.text}</ErrorAlert>
          </div>
        ) : (
          <div className="px-3 pb-1 text-[11px] text-ink-muted" data-testid="sync-notice">
            {notice.text}
          </div>
        ))}
      <div className="min-h-0 flex-1 overflow-auto">
        {layout.rows.length === 0 ? (
          <div className="px-3 py-2 text-body text-ink-muted">No commits yet</div>
        ) : (
          <ol className="min-w-[20rem]" data-testid="history">
            {layout.rows.map((row) => {
              const c = row.commit;
              const when = new Date(c.time * 1000).toLocaleString();
              return (
                <li
                  key={c.id}
                  className="flex h-[26px] items-center gap-1.5 pr-3 text-[12px]"
                  title={`${c.summary}\n${c.author}, ${when}`}
                  data-testid="history-row"
                >
                  <HistoryGraphRow row={row} width={layout.width} />
                  <span className="min-w-0 flex-1 truncate text-ink-strong">{c.summary}</span>
                  {c.refs.map((name) => (
                    <span
                      key={name}
                      className={
                        'flex-none rounded-[4px] border px-1 text-[10px] ' +
                        (c.is_head && name === summary?.branch
                          ? 'border-accent text-accent'
                          : 'border-white/15 text-ink-soft')
                      }
                    >
                      {name}
                    </span>
                  ))}
                  <span className="flex-none text-[11px] text-ink-muted">
                    {c.short_id} · {relativeTime(c.time)}
                  </span>
                </li>
              );
            })}
          </ol>
        )}
      </div>
    </div>
  );
}

function SyncButton(props: {
  label: string;
  testId: string;
  running: boolean;
  disabled: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.label}
      data-testid={props.testId}
      disabled={props.disabled}
      onClick={props.onClick}
      className="flex items-center gap-1 rounded-[4px] px-1.5 py-1 text-[11px] text-ink-muted enabled:hover:bg-white/6 enabled:hover:text-ink-strong disabled:opacity-50"
    >
      {props.running ? <Spinner size="1" /> : props.children}
      {props.label}
    </button>
  );
}

function SizeButton() {
  const { size, setSize, resizable } = useSidePanelSize();
  if (!resizable) return null;
  const label = SIZE_LABEL[size];
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className="rounded-[4px] p-1 text-ink-muted hover:bg-white/6 hover:text-ink-strong"
      onClick={() => setSize(NEXT_SIZE[size])}
    >
      <ExpandIcon size={14} className={size === 'full' ? 'rotate-180' : undefined} />
    </button>
  );
}
