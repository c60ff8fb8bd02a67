import { useEffect, useRef } from 'react';

import * as agent from '../api/agent';
import { logError } from '../api/log';
import { failureText } from '../lib/errorToText';
import { useLiveRef } from '../ui/useLiveRef';
import {
  agentEmailDiffers,
  COUPLED_BACKEND,
  emailRule,
  initialCouplingMemory,
  signOutRule,
  takeDueSignIn,
  tokenRule,
  type AccountLook,
} from './accountCoupling';

/**
 * Applies the account's rules for the Vorel agent's sign-in as the account changes:
 * a new account token is forgotten by the host, the account's sign-out signs the
 * agent out, an agent signed in as someone else signs out, and a sign-in of the
 * account made during this run signs the agent in after it.
 */
export function useAccountCoupling(options: {
  look: AccountLook;
  environment: string;
  available: boolean;
  refreshStatus(): Promise<unknown>;
  logoutBackend(which?: string): Promise<void>;
  authenticateBackend(which?: string): Promise<void>;
}) {
  const { look, environment, available, refreshStatus, logoutBackend, authenticateBackend } = options;
  const lookRef = useRef(look);
  lookRef.current = look;
  const coupling = useRef(initialCouplingMemory);
  // A chat that was replaced (after a sign-in or an environment change) leaves
  // the coupling to its successor.
  const mounted = useLiveRef();

  // A new account token makes the host drop a Vorel agent sign-in made with it.
  useEffect(() => {
    const step = tokenRule(coupling.current, lookRef.current);
    coupling.current = step.memory;
    if (!step.forget) return;
    agent
      .agentForgetAccountToken(step.forget)
      .then((removed) => {
        if (removed === true) void refreshStatus();
      })
      .catch((error) => logError(`agent_forget_account_token failed: ${failureText(error)}`));
  }, [look.coupled, look.accessToken, refreshStatus]);

  // The account's sign-out signs the Vorel agent out.
  useEffect(() => {
    const step = signOutRule(coupling.current, lookRef.current);
    coupling.current = step.memory;
    if (step.signOutAgent) void logoutBackend(COUPLED_BACKEND);
  }, [look.coupled, look.loggedIn, logoutBackend]);

  // The Vorel agent signed in as someone else than the account signs out; a
  // sign-in of the account made during this run signs the agent in after it.
  useEffect(() => {
    const step = emailRule(coupling.current, lookRef.current);
    coupling.current = step.memory;
    if (!step.run) return;
    const accountEmail = lookRef.current.email;
    void (async () => {
      if (accountEmail) {
        let agentEmail: string | null = null;
        try {
          agentEmail = await agent.agentSessionEmail();
        } catch (error) {
          logError(`agent_session_email failed: ${failureText(error)}`);
        }
        if (!mounted.current) return;
        if (agentEmailDiffers(agentEmail, accountEmail)) await logoutBackend(COUPLED_BACKEND);
      }
      if (!mounted.current) return;
      const due = takeDueSignIn(coupling.current);
      coupling.current = due.memory;
      if (due.signIn) await authenticateBackend(COUPLED_BACKEND);
    })();
  }, [look.email, look.signInCount, environment, available, logoutBackend, authenticateBackend]);
}
