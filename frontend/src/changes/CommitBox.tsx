import { useCallback, useEffect, useRef, useState } from 'react';

import { gitCommit, gitStatus } from '../api/git';
import { logDebug, logError } from '../api/log';
import { useAccount } from '../account/AccountProvider';
import { errorToText } from '../lib/errorToText';
import { GIT_STATUS_POLL_MS } from '../files/GitStatusProvider';
import { ErrorAlert } from '../ui/ErrorAlert';
import { Spinner } from '../ui/Spinner';

/** The button's words for a change count (unknown: null). */
export function commitButtonText(count: number | null): string {
  if (count === null || count === 0) return 'Commit';
  return `Commit ${count} ${count === 1 ? 'change' : 'changes'}`;
}

/** Commits every change of the repository at `path` with the typed message. */
export function CommitBox({ path, onCommitted }: { path: string; onCommitted(shortId: string): void | Promise<void> }) {
  const { user } = useAccount();
  const [count, setCount] = useState<number | null>(null);
  const [message, setMessage] = useState('');
  const [committing, setCommitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const readCount = useCallback(async () => {
    try {
      const map = await gitStatus(path);
      if (!live.current) return;
      setCount(Object.values(map ?? {}).filter((status) => status !== 'ignored').length);
    } catch (failure) {
      logDebug(`git_status failed for ${path}: ${errorToText(failure)}`);
      // Unknown, never "no changes": the commit itself then says what is wrong.
      if (live.current) setCount(null);
    }
  }, [path]);

  useEffect(() => {
    live.current = true;
    setMessage('');
    setError(null);
    void readCount();
    const timer = setInterval(() => {
      if (document.visibilityState !== 'hidden') void readCount();
    }, GIT_STATUS_POLL_MS);
    const onFocus = () => void readCount();
    window.addEventListener('focus', onFocus);
    return () => {
      live.current = false;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [readCount]);

  const canCommit = count !== 0 && message.trim() !== '' && !committing;

  const commit = async () => {
    if (!canCommit) return;
    setCommitting(true);
    setError(null);
    try {
      const shortId = await gitCommit(path, message, user?.email || undefined);
      setMessage('');
      await readCount();
      await onCommitted(shortId);
    } catch (failure) {
      logError(`Commit failed: ${errorToText(failure)}`);
      setError(errorToText(failure));
    } finally {
      setCommitting(false);
    }
  };

  return (
    <div className="flex flex-col gap-2 px-3 py-2">
      <textarea
        aria-label="Commit message"
        data-testid="commit-message"
        rows={2}
        className="resize-none rounded-[6px] border border-white/10 bg-surface-950 px-2 py-1.5 text-[12px] text-ink-strong placeholder:text-ink-muted disabled:opacity-50"
        placeholder={count === 0 ? 'No changes to commit' : 'Commit message'}
        disabled={count === 0 || committing}
        value={message}
        onChange={(e) => setMessage(e.target.value)}
      />
      <button
        type="button"
        data-testid="commit-submit"
        className="inline-flex h-8 w-full items-center justify-center gap-1.5 rounded-[6px] bg-accent text-[12px] font-semibold text-white disabled:opacity-50"
        disabled={!canCommit}
        onClick={() => void commit()}
      >
        {committing && <Spinner size="1" />}
        {commitButtonText(count)}
      </button>
      {error && <ErrorAlert title="Couldn't commit">{error}</ErrorAlert>}
    </div>
  );
}
