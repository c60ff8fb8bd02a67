import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { gitStatus } from '../api/git';
import { logDebug } from '../api/log';
import { errorToText } from '../lib/errorToText';
import { normalizePath } from '../lib/paths';
import type { GitStatusMap } from '../models/git';
import { ErrorAlert } from '../ui/ErrorAlert';
import { makeGitStatusLookups, noGitStatus, type GitStatusLookups } from './gitStatus';

export const GIT_STATUS_POLL_MS = 4000;

const GitStatusContext = createContext<GitStatusLookups>(noGitStatus);

export function useGitStatus(): GitStatusLookups {
  return useContext(GitStatusContext);
}

const EMPTY_TEXT = '{}';

/**
 * Polls `git_status` for `root` while mounted: at once, every 4 s while the
 * page is visible, and whenever the window gains focus. The map is replaced
 * only when its text changes, so an unchanged answer redraws nothing. A
 * failing status is shown above the tree until a status succeeds again, so an
 * uncoloured tree never passes for one without changes.
 */
export function GitStatusProvider({ root, children }: { root: string; children: ReactNode }) {
  const normalRoot = normalizePath(root);
  const [map, setMap] = useState<GitStatusMap>({});
  const [failure, setFailure] = useState<string | null>(null);
  const mapText = useRef(EMPTY_TEXT);

  useEffect(() => {
    let live = true;
    // A failing status (no Git support, not a repository) would fail the same
    // way every few seconds: it is logged once until the failure changes.
    let lastFailure: string | null = null;
    mapText.current = EMPTY_TEXT;
    setMap({});
    setFailure(null);

    const replace = (next: GitStatusMap, text: string) => {
      if (text === mapText.current) return;
      mapText.current = text;
      setMap(next);
    };

    const fetchStatus = () => {
      gitStatus(normalRoot).then(
        (answer) => {
          if (!live) return;
          lastFailure = null;
          setFailure(null);
          const next = answer && typeof answer === 'object' ? answer : {};
          replace(next, JSON.stringify(next));
        },
        (error) => {
          if (!live) return;
          const text = errorToText(error);
          if (text !== lastFailure) logDebug(`git_status failed for ${normalRoot}: ${text}`);
          lastFailure = text;
          setFailure(text);
          replace({}, EMPTY_TEXT);
        },
      );
    };

    fetchStatus();
    const timer = setInterval(() => {
      if (document.visibilityState !== 'hidden') fetchStatus();
    }, GIT_STATUS_POLL_MS);
    window.addEventListener('focus', fetchStatus);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('focus', fetchStatus);
    };
  }, [normalRoot]);

  const lookups = useMemo(() => makeGitStatusLookups(normalRoot, map), [normalRoot, map]);
  return (
    <GitStatusContext.Provider value={lookups}>
      {failure !== null && (
        <div className="flex-none px-3 pb-2" data-testid="git-status-failure">
          <ErrorAlert role="status" title="Couldn't read the Git status">{failure}</ErrorAlert>
        </div>
      )}
      {children}
    </GitStatusContext.Provider>
  );
}
