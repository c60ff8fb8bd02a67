import { createContext, Fragment, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { logout as logoutCommand, me } from '../api/account';
import { logDebug, logError } from '../api/log';
import { openAccountStore } from '../api/store';
import { failureText } from '../lib/errorToText';
import type { User } from '../models/account';
import { useEnvironment } from './EnvironmentProvider';

export interface AccountValue {
  loggedIn: boolean;
  accessToken?: string;
  user?: User;
  signInCount: number;
  /** After a sign-in command succeeded: the token is read back from the account store. */
  onLoggedIn(provider?: string, token?: string): void;
  /** Forgets the account in the page only; the stored token stays. */
  onLoggedOut(): void;
  /** Signs out through the back end, then forgets the account. */
  logout(): Promise<void>;
}

export const AccountContext = createContext<AccountValue>({
  loggedIn: false,
  signInCount: 0,
  onLoggedIn: () => {},
  onLoggedOut: () => {},
  logout: async () => {},
});

export function useAccount(): AccountValue {
  return useContext(AccountContext);
}

interface AccountState {
  loggedIn: boolean;
  accessToken?: string;
  user?: User;
}

const SIGNED_OUT: AccountState = { loggedIn: false };

/**
 * Loads the stored token and the user's profile before rendering anything
 * below it; a completed sign-in remounts the whole subtree.
 */
export function AccountProvider({ children }: { children: ReactNode }) {
  const { current: env } = useEnvironment();
  const [account, setAccount] = useState<AccountState>(SIGNED_OUT);
  const [ready, setReady] = useState(false);
  const [signInCount, setSignInCount] = useState(0);
  const [generation, setGeneration] = useState(0);
  const accountRef = useRef(account);
  accountRef.current = account;
  const live = useRef(true);

  const loadAccount = useCallback(async () => {
    let next: AccountState = SIGNED_OUT;
    try {
      const store = await openAccountStore();
      const token = await store.get<unknown>('access_token');
      if (typeof token === 'string' && token !== '') {
        const user = await me(env, token);
        next = { loggedIn: true, accessToken: token, user };
        logDebug('Loaded signed-in user profile.');
      }
    } catch (error) {
      // An expired session or no network: signed out for this run. The token
      // stays stored, so the next load tries it again.
      next = SIGNED_OUT;
      logError(`AccountProvider: ${failureText(error)}`);
    }
    if (!live.current) return;
    setAccount(next);
    setGeneration((g) => g + 1);
    setReady(true);
  }, [env]);

  useEffect(() => {
    live.current = true;
    void loadAccount();
    return () => {
      live.current = false;
    };
  }, [loadAccount]);

  const onLoggedIn = useCallback(() => {
    setSignInCount((n) => n + 1);
    setReady(false);
    void loadAccount();
  }, [loadAccount]);

  const onLoggedOut = useCallback(() => setAccount(SIGNED_OUT), []);

  const logout = useCallback(async () => {
    const { accessToken } = accountRef.current;
    if (accessToken) {
      try {
        await logoutCommand(env, accessToken);
      } catch (error) {
        logError(`logout failed: ${failureText(error)}`);
      }
    }
    if (live.current) setAccount(SIGNED_OUT);
  }, [env]);

  const value = useMemo<AccountValue>(
    () => ({ ...account, signInCount, onLoggedIn, onLoggedOut, logout }),
    [account, signInCount, onLoggedIn, onLoggedOut, logout],
  );

  return (
    <AccountContext.Provider value={value}>
      {ready ? <Fragment key={generation}>{children}</Fragment> : null}
    </AccountContext.Provider>
  );
}
