import { Dialog, TextField } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useEffect, useMemo, useState } from 'react';

import { useAccount } from '../account/AccountProvider';
import { useEnvironment } from '../account/EnvironmentProvider';
import { OAuthSignInButtons } from '../account/OAuthSignInButtons';
import { listRepos } from '../api/hosted';
import { logError } from '../api/log';
import { serviceWebDomain } from '../lib/config';
import { asJson, errorToText } from '../lib/errorToText';
import type { HostedRepository } from '../models/hosted';
import type { WorkspaceEntryView } from '../models/workspace';
import { Button, LinkButton } from '../ui/Button';
import { FormError } from '../ui/FormError';
import { LockIcon } from '../ui/icons';
import { Spinner } from '../ui/Spinner';
import { useWorkspace } from './WorkspaceProvider';

/** The repositories whose full name holds the search, without regard to case; all for a blank search. */
export function matchingRepos(repos: HostedRepository[], search: string): HostedRepository[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return repos;
  return repos.filter((r) => r.full_name.toLowerCase().includes(needle));
}

/** The last workspace entry whose hosted origin is this repository, if any. */
export function localEntryOf(entries: WorkspaceEntryView[], fullName: string): WorkspaceEntryView | undefined {
  return entries.findLast((e) => e.repo.remote?.full_name === fullName);
}

/** The signed-in user's repositories on the service, to clone or to open when already here. */
export function CloneHostedDialog({ onClose, onCloneUrl }: { onClose(): void; onCloneUrl(): void }) {
  const { loggedIn, accessToken } = useAccount();
  const { current: env } = useEnvironment();
  const { entries, open, cloneVorel } = useWorkspace();
  const [repos, setRepos] = useState<HostedRepository[] | null>(null);
  const [search, setSearch] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [cloning, setCloning] = useState<number | null>(null);

  useEffect(() => {
    setRepos(null);
    setError(null);
    if (!loggedIn || !accessToken) return;
    // An answer that comes after the dialog closed, or after the sign-in, token or
    // environment changed, belongs to an earlier question and is dropped.
    let current = true;
    listRepos(env, accessToken).then(
      (answer) => current && setRepos(answer),
      (failure) => {
        logError(`Error loading repositories: ${asJson(failure)}`);
        if (current) setError(`Couldn't load your repositories from ${serviceWebDomain}.`);
      },
    );
    return () => {
      current = false;
    };
  }, [loggedIn, accessToken, env]);

  const shown = useMemo(() => matchingRepos(repos ?? [], search), [repos, search]);
  const busy = cloning !== null;

  const choose = async (repo: HostedRepository) => {
    if (busy) return;
    setError(null);
    setCloning(repo.id);
    try {
      const local = localEntryOf(entries, repo.full_name);
      if (local) await open(local.repo.id);
      else await cloneVorel(repo.full_name, repo.is_private);
      setCloning(null);
      onClose();
    } catch (failure) {
      logError(`Failed to clone ${repo.full_name}: ${asJson(failure)}`);
      setError(`Couldn't clone ${repo.name}: ${errorToText(failure)}`);
      setCloning(null);
    }
  };

  const signedIn = loggedIn && !!accessToken;
  return (
    <>
      <Dialog.Title>{`Clone from ${serviceWebDomain}`}</Dialog.Title>
      {!signedIn ? (
        <div className="flex flex-col items-center gap-3 py-2 text-body text-ink-muted">
          <span className="flex items-center">
            <LockIcon size={14} />
            {' Sign in to see your repositories.'}
          </span>
          <div className="w-full max-w-[240px]">
            <OAuthSignInButtons />
          </div>
        </div>
      ) : (
        <>
          <TextField.Root autoFocus placeholder="Search" value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="mt-2 max-h-[320px] overflow-y-auto" data-testid="hosted-repos">
            {repos === null && error === null ? (
              <div className="flex justify-center py-4">
                <Spinner size="1" />
              </div>
            ) : repos !== null && shown.length === 0 ? (
              <p className="m-0 py-3 text-center text-body text-ink-muted">
                {repos.length === 0 ? `No repositories on ${serviceWebDomain} yet` : 'Nothing matches'}
              </p>
            ) : (
              shown.map((repo) => {
                const here = localEntryOf(entries, repo.full_name) !== undefined;
                const mine = cloning === repo.id;
                return (
                  <button
                    key={repo.id}
                    type="button"
                    disabled={busy}
                    data-testid={`clone-repo-${repo.name}`}
                    onClick={() => void choose(repo)}
                    className="flex w-full cursor-pointer items-center gap-2 rounded-[6px] border-0 bg-transparent px-2 py-1.5 text-left enabled:hover:bg-white/6 disabled:cursor-default disabled:opacity-60"
                  >
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate text-body text-ink-strong">{repo.name}</span>
                      <span className="truncate text-[11px] text-ink-muted">
                        {mine ? 'Cloning…' : repo.description || repo.full_name}
                      </span>
                    </span>
                    {repo.is_private && <LockIcon size={12} className="flex-none text-ink-muted" />}
                    {here && <span className="flex-none text-[11px] text-ink-muted">On this device</span>}
                    {mine && <Spinner size="1" />}
                  </button>
                );
              })
            )}
          </div>
        </>
      )}
      <FormError message={error} />
      <div className="mt-4 flex items-center justify-between gap-2">
        <LinkButton className="text-body" onClick={onCloneUrl}>
          Clone from a URL
        </LinkButton>
        <Button onClick={onClose} disabled={busy}>
          Close
        </Button>
      </div>
    </>
  );
}
