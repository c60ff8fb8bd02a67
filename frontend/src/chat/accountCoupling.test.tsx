import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { AccountProvider, useAccount, type AccountValue } from '../account/AccountProvider';
import { EnvironmentProvider } from '../account/EnvironmentProvider';
import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import {
  agentEmailDiffers,
  emailRule,
  initialCouplingMemory,
  signOutRule,
  takeDueSignIn,
  tokenRule,
  type AccountLook,
  type CouplingMemory,
} from './accountCoupling';
import { ChatProvider, useChat, type ChatValue } from './ChatProvider';

// The commands whose order the coupling decides, as the page sent them.
const TRACED = new Set(['agent_forget_account_token', 'agent_session_email', 'agent_logout', 'agent_authenticate', 'logout']);

interface HostSetup {
  env: 'Production' | 'Dev';
  available?: boolean;
  /** The account's stored token and the e-mail `me` answers for it. */
  account?: { token: string; email: string };
  /** The Vorel agent's own stored sign-in. */
  agent?: { token: string; email: string | null };
  backend?: string;
  failing?: string[];
  /** Answers of `agent_session_email` wait for `held` to release them. */
  holdEmail?: boolean;
}

/**
 * The native side as the page meets it: the two store files, the account
 * commands, and an agent host whose Vorel agent keeps its own sign-in.
 */
function host(setup: HostSetup) {
  const stores = new Map<string, Map<string, unknown>>([
    ['.setting.dat', new Map([['environment', setup.env]])],
    ['.account.dat', new Map(setup.account ? [['access_token', setup.account.token]] : [])],
  ]);
  const rids: string[] = [];
  const state = { accountEmail: setup.account?.email, agent: setup.agent ?? null, backend: setup.backend ?? 'vorel-code' };
  const trace: string[] = [];
  const logs: string[] = [];
  const counts = new Map<string, number>();
  const held: (() => void)[] = [];
  const answer = (cmd: string, raw?: object): unknown => {
    const args = (raw ?? {}) as Record<string, unknown>;
    counts.set(cmd, (counts.get(cmd) ?? 0) + 1);
    if (TRACED.has(cmd)) trace.push(cmd === 'logout' ? 'logout' : `${cmd} ${JSON.stringify(args)}`);
    if (setup.failing?.includes(cmd)) throw `${cmd} refused`;
    const store = () => stores.get(rids[args.rid as number])!;
    switch (cmd) {
      case 'plugin:store|load':
        if (!rids.includes(args.path as string)) rids.push(args.path as string);
        return rids.indexOf(args.path as string);
      case 'plugin:store|get':
        return [store().get(args.key as string) ?? null, store().has(args.key as string)];
      case 'plugin:log|log':
        logs.push(String(args.message));
        return null;
      case 'me':
        return { id: 7, email: state.accountEmail, created_at: '', updated_at: '' };
      case 'logout':
        stores.get('.account.dat')!.delete('access_token');
        return null;
      case 'agent_status':
        return { available: setup.available ?? true, has_key: state.agent !== null, model: null };
      case 'agent_backends':
        return { available: ['vorel-code', 'velt-code'], active: state.backend };
      case 'agent_select_backend':
        state.backend = args.backend as string;
        return null;
      case 'agent_forget_account_token':
        if (state.agent?.token !== args.accessToken) return false;
        state.agent = null;
        return true;
      case 'agent_session_email': {
        const email = state.agent?.email ?? null;
        return setup.holdEmail ? new Promise((resolve) => held.push(() => resolve(email))) : email;
      }
      case 'agent_logout':
        state.agent = null;
        return null;
      case 'agent_authenticate':
        state.agent = { token: 'agent-own', email: state.accountEmail ?? null };
        return null;
      default:
        return null;
    }
  };
  /** What a sign-in screen does: the back end stores the new token, then the page is told. */
  const signIn = (token: string, email: string) => {
    stores.get('.account.dat')!.set('access_token', token);
    state.accountEmail = email;
  };
  return { answer, trace, logs, counts, held, state, signIn };
}

let unmount: (() => Promise<void>) | undefined;
afterEach(async () => {
  await unmount?.();
  unmount = undefined;
  removeBridge();
  window.localStorage.clear();
});

async function mountChat(native: ReturnType<typeof host>) {
  installBridge(native.answer);
  const seen: { chat?: ChatValue; account?: AccountValue } = {};
  function Probe() {
    seen.chat = useChat();
    seen.account = useAccount();
    return null;
  }
  const view = await render(
    <EnvironmentProvider>
      <AccountProvider>
        <ChatProvider>
          <Probe />
        </ChatProvider>
      </AccountProvider>
    </EnvironmentProvider>,
  );
  unmount = view.unmount;
  await settle();
  return seen;
}

const settle = async () => {
  for (let i = 0; i < 6; i++) await flush();
};

type Step = { signIn: [string, string] } | 'accountLogout' | 'chatSignOut';

async function play(seen: Awaited<ReturnType<typeof mountChat>>, native: ReturnType<typeof host>, steps: Step[]) {
  for (const step of steps) {
    if (step === 'accountLogout') await act(async () => seen.account!.logout());
    else if (step === 'chatSignOut') await act(async () => seen.chat!.signOut());
    else {
      native.signIn(...step.signIn);
      await act(async () => seen.account!.onLoggedIn('github', 'x'));
    }
    await settle();
  }
}

const forget = (token: string) => `agent_forget_account_token ${JSON.stringify({ accessToken: token })}`;
const EMAIL = 'agent_session_email {}';
const VOREL_LOGOUT = 'agent_logout {"backend":"vorel-code"}';
const SELECTED_LOGOUT = 'agent_logout {}';
const VOREL_SIGN_IN = 'agent_authenticate {"backend":"vorel-code"}';
const ANN = { token: 't-ann', email: 'Ann@Example.com' };

describe('account coupling with the host', () => {
  it.each<[string, HostSetup, Step[], string[]]>([
    [
      'production, the agent signed in as the account (letter case aside): nothing to undo',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: 'ann@EXAMPLE.com' } },
      [],
      [forget('t-ann'), EMAIL],
    ],
    [
      'production, the agent signed in as someone else: the Vorel agent signs out',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: 'bob@example.com' } },
      [],
      [forget('t-ann'), EMAIL, VOREL_LOGOUT],
    ],
    [
      'production, the agent without an e-mail: kept',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: null } },
      [],
      [forget('t-ann'), EMAIL],
    ],
    [
      'production, signed out at start: no token, no e-mail, no automatic sign-in',
      { env: 'Production', agent: { token: 'a1', email: 'bob@example.com' } },
      [],
      [],
    ],
    [
      'production, a sign-in during the run: the old agent sign-in goes first, then the agent signs in',
      { env: 'Production', agent: { token: 'a1', email: 'bob@example.com' } },
      [{ signIn: ['t-ann', 'ann@example.com'] }],
      [forget('t-ann'), EMAIL, VOREL_LOGOUT, VOREL_SIGN_IN],
    ],
    [
      'production, the account signs out: the Vorel agent follows',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: 'ann@example.com' } },
      ['accountLogout'],
      [forget('t-ann'), EMAIL, 'logout', VOREL_LOGOUT],
    ],
    [
      'production, the chat signs out of the Vorel agent: the account follows, and so does the rule',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: 'ann@example.com' } },
      ['chatSignOut'],
      [forget('t-ann'), EMAIL, SELECTED_LOGOUT, 'logout', VOREL_LOGOUT],
    ],
    [
      'production, a failed agent sign-out still signs the account out',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: 'ann@example.com' }, failing: ['agent_logout'] },
      ['chatSignOut'],
      [forget('t-ann'), EMAIL, SELECTED_LOGOUT, 'logout', VOREL_LOGOUT],
    ],
    [
      'production, signing out of another backend leaves the account',
      { env: 'Production', account: ANN, agent: { token: 'a1', email: 'ann@example.com' }, backend: 'velt-code' },
      ['chatSignOut'],
      [forget('t-ann'), EMAIL, SELECTED_LOGOUT],
    ],
    [
      'dev: the agent keeps its own sign-in through everything',
      { env: 'Dev', account: ANN, agent: { token: 't-ann', email: 'bob@example.com' } },
      ['chatSignOut', { signIn: ['t-eve', 'eve@example.com'] }, 'accountLogout'],
      [SELECTED_LOGOUT, 'logout'],
    ],
  ])('%s', async (_name, setup, steps, expected) => {
    const native = host(setup);
    const seen = await mountChat(native);
    await play(seen, native, steps);
    expect(native.trace).toEqual(expected);
  });

  it('a token the agent signed in with is forgotten and the chat asks for a sign-in; another token keeps it', async () => {
    const same = host({ env: 'Production', account: ANN, agent: { token: 't-ann', email: 'ann@example.com' } });
    const seen = await mountChat(same);
    expect(same.state.agent).toBeNull();
    expect(seen.chat!.signedIn).toBe(false);
    await unmount!();
    unmount = undefined;

    const other = host({ env: 'Production', account: ANN, agent: { token: 'a1', email: 'ann@example.com' } });
    const kept = await mountChat(other);
    expect(kept.chat!.signedIn).toBe(true);
  });

  it('an agent that cannot run here is left alone when the account signs out', async () => {
    const native = host({ env: 'Production', available: false, account: ANN, agent: { token: 'a1', email: 'ann@example.com' } });
    const seen = await mountChat(native);
    expect(seen.chat!.available).toBe(false);
    native.trace.length = 0;
    await play(seen, native, ['accountLogout', 'chatSignOut']);
    expect(native.trace).toEqual(['logout', SELECTED_LOGOUT]);
  });

  it("the chat's own sign-out of the Vorel agent ends the production account even where the agent cannot run", async () => {
    const native = host({ env: 'Production', available: false, account: ANN, agent: { token: 'a1', email: 'ann@example.com' } });
    const seen = await mountChat(native);
    native.trace.length = 0;
    await play(seen, native, ['chatSignOut']);
    expect(native.trace).toEqual([SELECTED_LOGOUT, 'logout']);
  });

  it('a chat replaced by a sign-in leaves the agent to its successor', async () => {
    const native = host({ env: 'Production', account: ANN, agent: { token: 'a1', email: 'bob@example.com' }, holdEmail: true });
    const seen = await mountChat(native);
    native.signIn('t-eve', 'eve@example.com');
    await act(async () => seen.account!.onLoggedIn('github', 'x'));
    await settle();
    // The new chat's question is answered first and signs the agent in as Eve;
    // the replaced chat's late answer (Bob) must not sign Eve's agent out.
    const [old, fresh] = native.held;
    await act(async () => fresh());
    await settle();
    await act(async () => old());
    await settle();
    expect(native.trace).toEqual([forget('t-ann'), EMAIL, forget('t-eve'), EMAIL, VOREL_LOGOUT, VOREL_SIGN_IN]);
    expect(native.state.agent).toEqual({ token: 'agent-own', email: 'eve@example.com' });
  });

  it('logs the failures of the coupling commands and still signs the agent in after a sign-in', async () => {
    const native = host({ env: 'Production', failing: ['agent_forget_account_token', 'agent_session_email'] });
    const seen = await mountChat(native);
    await play(seen, native, [{ signIn: ['t-ann', 'ann@example.com'] }]);
    expect(native.trace).toEqual([forget('t-ann'), EMAIL, VOREL_SIGN_IN]);
    expect(native.logs).toEqual(
      expect.arrayContaining([
        'agent_forget_account_token failed: agent_forget_account_token refused',
        'agent_session_email failed: agent_session_email refused',
      ]),
    );
    expect(seen.chat!.signedIn).toBe(true);
  });
});

describe("the account's stored backend", () => {
  it.each<[string, string, string]>([
    ['a backend the host offers is selected', 'velt-code', 'velt-code'],
    ['a backend the host no longer offers is not', 'claude', 'vorel-code'],
  ])('%s', async (_name, stored, shown) => {
    // Kept under the account's e-mail in lower case.
    window.localStorage.setItem('vorel.chat.backend.ann@example.com', stored);
    const native = host({ env: 'Dev', account: ANN, agent: { token: 'a1', email: 'ann@example.com' } });
    const seen = await mountChat(native);
    expect(seen.chat!.backend).toBe(shown);
    expect(native.state.backend).toBe(shown);
  });

  it('reads the backends again when the account signs out, and stores a choice only while an e-mail is known', async () => {
    const native = host({ env: 'Dev', account: ANN, agent: { token: 'a1', email: 'ann@example.com' } });
    const seen = await mountChat(native);
    await act(async () => seen.chat!.selectBackend('velt-code'));
    await settle();
    expect(window.localStorage.getItem('vorel.chat.backend.ann@example.com')).toBe('velt-code');
    const before = native.counts.get('agent_backends')!;
    await play(seen, native, ['accountLogout']);
    expect(native.counts.get('agent_backends')).toBeGreaterThan(before);
    await act(async () => seen.chat!.selectBackend('vorel-code'));
    await settle();
    expect(window.localStorage.getItem('vorel.chat.backend.ann@example.com')).toBe('velt-code');
    expect(window.localStorage.length).toBe(1);
  });
});

describe('coupling rules over a stream of account looks', () => {
  const look = (over: Partial<AccountLook>): AccountLook => ({ coupled: true, loggedIn: true, accessToken: 't1', email: 'a@x', signInCount: 0, ...over });

  it('passes each token once, and nothing while uncoupled', () => {
    let memory: CouplingMemory = initialCouplingMemory;
    const passed = [look({ coupled: false }), look({}), look({}), look({ accessToken: undefined, loggedIn: false }), look({ accessToken: 't2' }), look({})].map(
      (l) => {
        const step = tokenRule(memory, l);
        memory = step.memory;
        return step.forget;
      },
    );
    expect(passed).toEqual([null, 't1', null, null, 't2', 't1']);
  });

  it('signs the agent out only on a signed-in to signed-out change seen while coupled', () => {
    let memory: CouplingMemory = initialCouplingMemory;
    const outs = [
      look({ loggedIn: false }),
      look({}),
      look({ loggedIn: false }),
      look({ loggedIn: false }),
      look({}),
      look({ coupled: false, loggedIn: false }),
      look({ loggedIn: false }),
    ].map((l) => {
      const step = signOutRule(memory, l);
      memory = step.memory;
      return step.signOutAgent;
    });
    // The change made while uncoupled is acted on once coupling holds again.
    expect(outs).toEqual([false, false, true, false, false, false, true]);
  });

  it('marks one automatic sign-in per changed count and none for the count at start', () => {
    let memory: CouplingMemory = initialCouplingMemory;
    const signIns = [look({}), look({ signInCount: 1 }), look({ signInCount: 1 }), look({ coupled: false, signInCount: 2 }), look({ signInCount: 2 })].map(
      (l) => {
        memory = emailRule(memory, l).memory;
        const due = takeDueSignIn(memory);
        memory = due.memory;
        return due.signIn;
      },
    );
    expect(signIns).toEqual([false, true, false, false, true]);
  });

  it.each<[unknown, boolean]>([
    ['ann@example.com', false],
    ['ANN@Example.COM', false],
    ['bob@example.com', true],
    [null, false],
  ])('agent e-mail %j against Ann@example.com differs: %s', (agent, differs) => {
    expect(agentEmailDiffers(agent, 'Ann@example.com')).toBe(differs);
  });
});
