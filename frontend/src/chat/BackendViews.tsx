import { useState, type FormEvent, type ReactNode } from 'react';

import type { ClaudeModes } from '../models/agent';
import { ErrorAlert } from '../ui/ErrorAlert';
import { BACKEND_LABELS } from './chatState';

// Choosing the agent backend, signing it in, and the Claude mode and key.

/** The web domain of Anthropic's Claude service, named on the subscription sign-in. */
export const CLAUDE_WEB_DOMAIN = 'claude.ai';

interface BackendRow {
  id: string;
  label: string;
  privacy: string;
}

const PRIVACY = (to: string) => `Your prompts, and the files the agent reads to answer them, are sent to ${to}.`;

const BACKEND_ROWS: BackendRow[] = [
  { id: 'vorel-code', label: 'Vorel Code Cloud', privacy: PRIVACY('Vorel Code Cloud') },
  { id: 'velt-code', label: 'Velt Code', privacy: PRIVACY('Velt Inference') },
  { id: 'claude', label: 'Claude', privacy: PRIVACY('Anthropic') },
];

export function backendLabel(backend: string): string {
  return BACKEND_LABELS[backend] ?? backend;
}

export function BackendSelector({ backend, backends, onSelect }: { backend: string; backends: string[]; onSelect(id: string): void }) {
  const privacy = BACKEND_ROWS.find((row) => row.id === backend && row.id !== 'claude')?.privacy ?? PRIVACY('Anthropic');
  return (
    <div className="flex flex-col gap-1 text-left text-[12px]" role="radiogroup">
      {BACKEND_ROWS.filter((row) => backends.includes(row.id)).map((row) => (
        <label key={row.id} className="flex cursor-pointer items-center gap-2">
          <input type="radio" name="backend" value={row.id} checked={row.id === backend} onChange={() => onSelect(row.id)} />
          {row.label}
        </label>
      ))}
      <label className="flex items-center gap-2 text-ink-soft">
        <input type="radio" name="backend" value="on-device" checked={false} disabled readOnly />
        On-device · Coming soon
      </label>
      <p className="m-0 text-[11px] text-ink-soft">{privacy}</p>
    </div>
  );
}

export function PrimaryButton({ onClick, children }: { onClick?: () => void; children: ReactNode }) {
  return (
    <button
      type={onClick ? 'button' : 'submit'}
      onClick={onClick}
      className="inline-flex h-8 items-center justify-center rounded-[6px] bg-brand-500 px-3 text-[12px] font-semibold text-white hover:bg-brand-400 pointer-coarse:h-11"
    >
      {children}
    </button>
  );
}

export function ClaudeKeyForm({ onSave }: { onSave(key: string): void }) {
  const [key, setKey] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = key.trim();
    if (trimmed) onSave(trimmed);
  };
  return (
    <form className="flex w-full max-w-[240px] flex-col gap-2" onSubmit={submit}>
      <input
        type="password"
        className="h-8 rounded-ui border border-hairline bg-transparent px-2 text-[12px]"
        placeholder="Anthropic API key"
        autoComplete="off"
        spellCheck={false}
        value={key}
        onChange={(event) => setKey(event.target.value)}
      />
      <PrimaryButton>Use this key</PrimaryButton>
    </form>
  );
}

const ABILITIES = 'It can read and edit files in the folder you have open, and asks before it changes anything.';

export function ChatSignInView({
  backend,
  claudeModes,
  onSignIn,
  onSaveKey,
  onSetMode,
  problem,
  children,
}: {
  backend: string;
  claudeModes: ClaudeModes | null;
  onSignIn(): void;
  onSaveKey(key: string): void;
  onSetMode(mode: 'subscription' | 'api-key'): void;
  problem: string | null;
  children?: ReactNode;
}) {
  const name = backendLabel(backend);
  const claude = backend === 'claude';
  const subscriptionOffered = claude && claudeModes?.subscription === true;
  const keyForm = claude && (!subscriptionOffered || claudeModes?.active === 'api-key');
  // Centred while it fits; scrolls from its top when a long problem makes it taller than the window.
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto px-6 py-3">
      <div className="my-auto flex flex-col items-center gap-3 text-center">
        <div className="text-[13px] font-medium text-ink-strong">{name}</div>
        <p className="m-0 text-[12px] text-ink-soft">
          {claude
            ? `Chat with Claude about your repository. ${ABILITIES}`
            : `Sign in to chat with ${name} about your repository. ${ABILITIES}`}
        </p>
        {backend === 'vorel-code' && <PrimaryButton onClick={onSignIn}>Sign in to Vorel Code</PrimaryButton>}
        {backend === 'velt-code' && <PrimaryButton onClick={onSignIn}>Sign in with Velt</PrimaryButton>}
        {claude && !keyForm && <PrimaryButton onClick={onSignIn}>{`Sign in with ${CLAUDE_WEB_DOMAIN} (Claude Code)`}</PrimaryButton>}
        {keyForm && <ClaudeKeyForm onSave={onSaveKey} />}
        {subscriptionOffered && (
          <button
            type="button"
            className="text-[11px] text-ink-soft underline hover:text-ink-strong"
            onClick={() => onSetMode(keyForm ? 'subscription' : 'api-key')}
          >
            {keyForm ? `Sign in with ${CLAUDE_WEB_DOMAIN} instead` : 'Use an Anthropic API key'}
          </button>
        )}
        {problem && <ErrorAlert className="w-full max-w-[240px] text-left">{problem}</ErrorAlert>}
        {children}
      </div>
    </div>
  );
}
