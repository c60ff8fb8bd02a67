import { useCallback, useEffect, useRef, useState } from 'react';

import { copyText } from '../api/clipboard';
import { logDebug, logError } from '../api/log';
import { getSetting } from '../api/settings';
import { generateSshKey } from '../api/ssh';
import { serviceWebDomain } from '../lib/config';
import { asJson, errorToText } from '../lib/errorToText';
import type { StoredSetting } from '../models/settings';
import { Button, LinkButton } from '../ui/Button';
import { ErrorAlert } from '../ui/ErrorAlert';
import { CheckIcon, CopyIcon } from '../ui/icons';
import { SettingsGroup, SettingsRow } from '../ui/SettingsLayout';
import { useAsyncAction } from '../ui/useAsyncAction';

type Phase = 'loading' | 'ready' | 'error';

const COPIED_MS = 2000;

export function SshKeySection() {
  const [phase, setPhase] = useState<Phase>('loading');
  const [setting, setSetting] = useState<StoredSetting | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  const load = useCallback(async () => {
    setPhase('loading');
    setFailure(null);
    try {
      const record = await getSetting();
      if (!live.current) return;
      setSetting(record);
      setPhase('ready');
    } catch (error) {
      logError(`Error loading settings: ${asJson(error)}`);
      if (!live.current) return;
      setFailure(errorToText(error));
      setPhase('error');
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  // A failure shows as the section's error, not as the action's own.
  const generation = useAsyncAction(async () => {
    logDebug('Generating SSH key...');
    try {
      await generateSshKey(setting?.id ?? null);
      const record = await getSetting();
      if (live.current) setSetting(record);
    } catch (error) {
      logError(`Error generating SSH key: ${asJson(error)}`);
      if (live.current) {
        setFailure(errorToText(error));
        setPhase('error');
      }
    }
  });

  const key = setting?.ssh_key;
  const hasKey = typeof key === 'string' && key !== '';

  const copy = async () => {
    if (!hasKey) return;
    try {
      await copyText(key);
      if (!live.current) return;
      setCopied(true);
      // The label returns 2 s after the first press; a second press copies again
      // without restarting the wait.
      if (!copiedTimer.current) {
        copiedTimer.current = setTimeout(() => {
          copiedTimer.current = null;
          if (live.current) setCopied(false);
        }, COPIED_MS);
      }
    } catch (error) {
      logError(`Error copying SSH key: ${asJson(error)}`);
    }
  };

  let description;
  if (phase === 'error') {
    description = (
      <>
        Couldn't load the key.{' '}
        <LinkButton className="text-[11px]" onClick={() => void load()}>
          Try again
        </LinkButton>
      </>
    );
  } else if (hasKey) {
    description = `Add the public key to a git host to use SSH remotes. ${serviceWebDomain} repositories don't need it.`;
  } else {
    description = `Only needed for SSH remotes. ${serviceWebDomain} repositories use your account.`;
  }

  let control = null;
  if (phase === 'loading') {
    control = <span className="text-[11px] text-gray-500">Loading…</span>;
  } else if (phase === 'ready' && hasKey) {
    control = (
      <Button variant="ghost" aria-label="Copy public SSH key" onClick={() => void copy()}>
        {copied ? <CheckIcon size={14} className="text-positive" /> : <CopyIcon size={14} />}
        <span aria-live="polite">{copied ? 'Copied' : 'Copy'}</span>
      </Button>
    );
  } else if (phase === 'ready') {
    control = (
      <Button disabled={generation.busy} onClick={() => void generation.run()}>
        {generation.busy ? 'Generating…' : 'Generate'}
      </Button>
    );
  }

  return (
    <>
      <SettingsGroup>
        <SettingsRow label="SSH key" control={control} description={description} />
      </SettingsGroup>
      {phase === 'error' && failure && <ErrorAlert>{failure}</ErrorAlert>}
    </>
  );
}
