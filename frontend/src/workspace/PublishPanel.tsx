import { Dialog, Switch, TextField } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useState, type FormEvent } from 'react';

import { useAccount } from '../account/AccountProvider';
import { useEnvironment } from '../account/EnvironmentProvider';
import { OAuthSignInButtons } from '../account/OAuthSignInButtons';
import { publishRepo } from '../api/hosted';
import { logError } from '../api/log';
import { openUrl } from '../api/opener';
import { serviceWebDomain } from '../lib/config';
import { asJson, errorToText } from '../lib/errorToText';
import { Button, LinkButton } from '../ui/Button';
import { ErrorAlert } from '../ui/ErrorAlert';
import { ArrowUpRightIcon, ChevronRightIcon } from '../ui/icons';
import { Spinner } from '../ui/Spinner';
import { publishedAddress, suggestedRepoName } from './publish';
import { useWorkspace } from './WorkspaceProvider';

type Phase = 'idle' | 'publishing' | 'published' | 'failed';

/** Puts the open repository on the service as a new hosted repository, then links to it. */
export function PublishPanel() {
  const { repository, refresh } = useWorkspace();
  const { loggedIn, accessToken } = useAccount();
  const { current: env } = useEnvironment();
  const [phase, setPhase] = useState<Phase>('idle');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [name, setName] = useState('');
  const [isPrivate, setIsPrivate] = useState(false);
  const [webUrl, setWebUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const openDialog = () => {
    setName(suggestedRepoName(repository?.name ?? ''));
    setIsPrivate(false);
    setError(null);
    setDialogOpen(true);
  };

  const publish = async (event?: FormEvent) => {
    event?.preventDefault();
    const trimmed = name.trim();
    if (!repository || !accessToken || trimmed === '') return;
    setDialogOpen(false);
    setPhase('publishing');
    setError(null);
    try {
      setWebUrl(await publishRepo(env, trimmed, repository.path, isPrivate, accessToken));
      setPhase('published');
      // The entry now has its hosted origin: the lists that show it read it again.
      void refresh();
    } catch (failure) {
      logError(`Publish failed: ${asJson(failure)}`);
      setError(errorToText(failure));
      setPhase('failed');
    }
  };

  const openPublished = () => {
    if (!webUrl) return;
    const address = publishedAddress(webUrl);
    openUrl(address).catch((failure) => logError(`Couldn't open ${address}: ${errorToText(failure)}`));
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="publish-panel">
      <div className="flex-none border-b border-white/6 px-3 py-2 text-[11px] font-semibold tracking-wide text-ink-soft [font-variant-caps:all-small-caps]">
        {repository ? repository.name : 'No repository selected'}
      </div>
      <div className="flex flex-col gap-3 p-3 text-body">
        {!repository ? (
          <p className="m-0 text-ink-muted">{`Open a repository to publish it to ${serviceWebDomain}.`}</p>
        ) : !loggedIn ? (
          <>
            <p className="m-0 text-ink-muted">{`Sign in to publish to ${serviceWebDomain}.`}</p>
            <OAuthSignInButtons />
          </>
        ) : (
          <>
            {phase === 'publishing' ? (
              <div className="flex items-center gap-2 text-ink-muted">
                <Spinner size="1" />
                Publishing…
              </div>
            ) : (
              <Button variant="primary" className="group self-start" onClick={openDialog} data-testid="publish-open">
                {`Publish to ${serviceWebDomain}`}
                <ChevronRightIcon size={14} className="transition-transform group-hover:translate-x-0.5" />
              </Button>
            )}
            {phase === 'published' && webUrl && (
              <LinkButton className="flex items-center gap-1 self-start text-body" onClick={openPublished} data-testid="publish-link">
                {`Published — open on ${serviceWebDomain}`}
                <ArrowUpRightIcon size={14} />
              </LinkButton>
            )}
            {phase === 'failed' && error && <ErrorAlert title="Couldn't publish">{error}</ErrorAlert>}
          </>
        )}
      </div>
      <Dialog.Root open={dialogOpen} onOpenChange={setDialogOpen}>
        <Dialog.Content maxWidth="380px" aria-describedby={undefined} data-testid="publish-dialog">
          <form onSubmit={(e) => void publish(e)}>
            <Dialog.Title>{`Publish to ${serviceWebDomain}`}</Dialog.Title>
            <label className="flex flex-col gap-1 text-body text-ink-soft">
              Repository name
              <TextField.Root autoFocus placeholder="my-repo" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="mt-3 flex items-center gap-2 text-body text-ink-soft">
              <Switch checked={isPrivate} onCheckedChange={setIsPrivate} data-testid="publish-private" />
              Private repository
            </label>
            <div className="mt-4 flex items-center justify-end gap-2">
              <Button onClick={() => setDialogOpen(false)}>Cancel</Button>
              <Button type="submit" variant="primary" disabled={name.trim() === ''}>
                Publish
              </Button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Root>
    </div>
  );
}
