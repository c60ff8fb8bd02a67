import { Dialog, TextField } from '@radix-ui/themes';
import '../ui/radix-components.css';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

import {
  login,
  resendEmailVerification,
  resendResetPasswordInstruction,
  resetPassword,
  signup,
} from '../api/account';
import { logDebug, logError } from '../api/log';
import { isIncomplete, isReady } from '../models/account';
import { Button } from '../ui/Button';
import { useEnvironment } from './EnvironmentProvider';

export interface DialogProps {
  shouldOpen: boolean;
  emailFromOAuth?: string;
  onDismissed(): void;
}

type Phase = 'form' | 'loading' | 'done' | 'error';

/** Open flag and e-mail follow the card; closing returns to the form and tells the card. */
function useDialogState(props: DialogProps) {
  const [open, setOpen] = useState(props.shouldOpen);
  const [email, setEmail] = useState('');
  const [phase, setPhase] = useState<Phase>('form');
  useEffect(() => {
    if (props.emailFromOAuth) setEmail(props.emailFromOAuth);
    setOpen(props.shouldOpen);
  }, [props.shouldOpen, props.emailFromOAuth]);
  const close = () => {
    setOpen(false);
    setPhase('form');
    props.onDismissed();
  };
  return { open, email, setEmail, phase, setPhase, close };
}

const FOCUSABLE = 'input:not([disabled]), button:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * The dialog a phase is shown in. A phase change that swaps the content (the form for
 * "Loading..." and back) takes the focused control out of the page; the focus is then
 * put on the new content's first control, or on the dialog itself, so the keyboard
 * (Escape above all) keeps reaching the dialog in every phase.
 */
function Frame(props: { open: boolean; title: string; phase: Phase; close(): void; children: ReactNode }) {
  const { open, title, phase, close, children } = props;
  const content = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const dialog = content.current;
    // A closing dialog gives the focus back to where it came from.
    if (!dialog || !open) return;
    const focused = document.activeElement;
    if (focused !== dialog && dialog.contains(focused)) return;
    (dialog.querySelector<HTMLElement>(FOCUSABLE) ?? dialog).focus();
  }, [phase]);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <Dialog.Content ref={content} maxWidth="450px" aria-describedby={undefined}>
        <Dialog.Title>{title}</Dialog.Title>
        {children}
      </Dialog.Content>
    </Dialog.Root>
  );
}

function Field(props: {
  label: string;
  value: string;
  onChange(v: string): void;
  placeholder: string;
  type?: 'password' | 'email' | 'text';
  disabled?: boolean;
}) {
  return (
    <label className="mb-3 block">
      <span className="mb-1 block text-[12px] font-bold text-ink-strong">{props.label}</span>
      <TextField.Root
        type={props.type ?? 'text'}
        value={props.value}
        disabled={props.disabled}
        placeholder={props.placeholder}
        onChange={(event) => props.onChange(event.target.value)}
      />
    </label>
  );
}

function CancelButton({ close }: { close(): void }) {
  return <Button onClick={close}>Cancel</Button>;
}

export function SignInDialog(
  props: DialogProps & { onLoggedIn(): void; onResendResetPasswordInstructionSent(): void },
) {
  const { current: env } = useEnvironment();
  const s = useDialogState(props);
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);

  const submit = async () => {
    logDebug('Login button clicked');
    if (s.email === '' || password === '') {
      setError('Email and password are required.');
      s.setPhase('error');
      return;
    }
    logDebug(`Logging in with email: ${s.email}`);
    setError(null);
    s.setPhase('loading');
    try {
      const answer = await login(env, s.email, password);
      if (isReady(answer)) {
        s.setPhase('form');
        props.onLoggedIn();
        return;
      }
      const text = isIncomplete(answer)
        ? "Your account isn't verified yet. Check your email."
        : 'No account found for that email and password.';
      logError(`Login failed: ${text}`);
      setError(text);
      s.setPhase('error');
    } catch (failure) {
      logError(`Login failed: ${JSON.stringify(failure)}`);
      setError('Sign-in failed. Please try again.');
      s.setPhase('error');
    }
  };

  const resetInstructions = async () => {
    try {
      await resendResetPasswordInstruction(env, s.email);
      props.onResendResetPasswordInstructionSent();
    } catch (failure) {
      logError(`Resend email failed: ${JSON.stringify(failure)}`);
      s.setPhase('error');
    }
  };

  return (
    <Frame open={s.open} title="Sign in" phase={s.phase} close={s.close}>
      {s.phase === 'loading' ? (
        <p>Loading...</p>
      ) : (
        <>
          {s.phase === 'error' && error && <p className="mb-2 text-[12px] text-red-400">{error}</p>}
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            <Field label="Email" value={s.email} onChange={s.setEmail} placeholder="Enter your email" disabled={!!props.emailFromOAuth} />
            <Field label="Password" type="password" value={password} onChange={setPassword} placeholder="Enter your password" />
            <div className="mt-2 flex justify-end gap-2">
              <CancelButton close={s.close} />
              <Button type="submit" variant="primary" data-testid="login-submit">
                Sign in
              </Button>
            </div>
          </form>
          <div className="mt-4 flex items-center justify-between gap-2 text-[12px] text-gray-400">
            <span>Forgot your password?</span>
            <Button
              data-testid="login-reset-password"
              disabled={s.email.length < 12}
              onClick={() => void resetInstructions()}
            >
              Reset password instructions
            </Button>
          </div>
        </>
      )}
    </Frame>
  );
}

export function SignUpDialog(props: DialogProps) {
  const { current: env } = useEnvironment();
  const s = useDialogState(props);
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');

  const submit = async () => {
    logDebug('Signup button clicked');
    if (s.email === '' || password === '' || repeat === '' || password !== repeat) {
      logError('Input error.');
      return;
    }
    logDebug(`Signing up with email: ${s.email}`);
    s.setPhase('loading');
    try {
      await signup(env, s.email, password);
      s.setPhase('done');
    } catch (failure) {
      logError(`Signing up failed: ${JSON.stringify(failure)}`);
      s.setPhase('error');
    }
  };

  return (
    <Frame open={s.open} title="Create an account" phase={s.phase} close={s.close}>
      {s.phase === 'loading' && <p>Loading...</p>}
      {s.phase === 'error' && <p>Error</p>}
      {s.phase === 'done' && (
        <>
          <p>Successfully signed up. Check your confirmation email.</p>
          <div className="flex justify-end">
            <Button onClick={s.close}>Ok</Button>
          </div>
        </>
      )}
      {s.phase === 'form' && (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <Field label="Email" value={s.email} onChange={s.setEmail} placeholder="Enter your email" />
          <Field label="Password" type="password" value={password} onChange={setPassword} placeholder="Enter your password" />
          <Field label="Repeat Password" type="password" value={repeat} onChange={setRepeat} placeholder="Enter your password" />
          <div className="mt-2 flex justify-end gap-2">
            <CancelButton close={s.close} />
            <Button type="submit" variant="primary">
              Create account
            </Button>
          </div>
        </form>
      )}
    </Frame>
  );
}

// The sent flag outlives the dialog's closing while the card is on screen.
export function VerifyEmailDialog(props: DialogProps & { sent: boolean; onSent(): void }) {
  const { current: env } = useEnvironment();
  const s = useDialogState(props);

  const resend = async () => {
    logDebug('Resend email button clicked');
    if (s.email === '') {
      logError('Email is missing.');
      return;
    }
    logDebug(`Resend with email: ${s.email}`);
    s.setPhase('loading');
    try {
      await resendEmailVerification(env, s.email);
      props.onSent();
      s.setPhase('form');
    } catch (failure) {
      logError(`Resend email failed: ${JSON.stringify(failure)}`);
      s.setPhase('error');
    }
  };

  return (
    <Frame open={s.open} title="Verify Your Email" phase={s.phase} close={s.close}>
      {s.phase === 'loading' && <p>Loading...</p>}
      {s.phase === 'error' && <p>Error</p>}
      {s.phase === 'form' && (
        <>
          <Field label="Email" value={s.email} onChange={s.setEmail} placeholder="Enter your email" disabled={!!props.emailFromOAuth} />
          <p className="text-[12px] text-gray-400">
            {props.sent
              ? 'Check your email email and follow the instructions.'
              : 'Your email is already registered but unconfirmed.'}
          </p>
          <div className="mt-2 flex justify-end gap-2">
            <CancelButton close={s.close} />
            <Button variant="primary" disabled={props.sent} onClick={() => void resend()}>
              Resend
            </Button>
          </div>
        </>
      )}
    </Frame>
  );
}

export function SetPasswordDialog(props: DialogProps) {
  const { current: env } = useEnvironment();
  const s = useDialogState(props);
  const [token, setToken] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [message, setMessage] = useState<string | null>(null);

  const submit = async () => {
    logDebug('Reset password button clicked');
    if (token === '') return setMessage('Please input token from email.');
    if ([...password].length < 6) return setMessage('Password minimum 6 characters.');
    if (password !== repeat) return setMessage("Repeated password doesn't match.");
    logDebug(`Reset password for email: ${s.email}`);
    s.setPhase('loading');
    try {
      await resetPassword(env, token, password);
      s.setPhase('form');
    } catch (failure) {
      logError(`Reset password failed: ${JSON.stringify(failure)}`);
      s.setPhase('error');
      setMessage('Error updating password');
    }
  };

  return (
    <Frame open={s.open} title="Set Your Password" phase={s.phase} close={s.close}>
      {s.phase === 'loading' && <p>Loading...</p>}
      {s.phase === 'error' && <p>Error</p>}
      {s.phase === 'form' && (
        <>
          <Field label="Email" value={s.email} onChange={s.setEmail} placeholder="Enter your email" disabled={!!props.emailFromOAuth} />
          <Field label="Token from email" value={token} onChange={setToken} placeholder="Enter your token." />
          <span className="mb-1 block text-[12px] font-bold text-ink-strong">Password</span>
          <div className="mb-3 flex flex-col gap-2">
            <TextField.Root type="password" value={password} placeholder="Enter your password" onChange={(e) => setPassword(e.target.value)} />
            <TextField.Root
              type="password"
              value={repeat}
              placeholder="Repeat your password"
              onChange={(e) => {
                setRepeat(e.target.value);
                setMessage(null);
              }}
            />
          </div>
          {message && <p className="text-[11px] text-red-400">{message}</p>}
          <div className="mt-2 flex justify-end gap-2">
            <CancelButton close={s.close} />
            <Button variant="primary" onClick={() => void submit()}>
              Set Password
            </Button>
          </div>
        </>
      )}
    </Frame>
  );
}
