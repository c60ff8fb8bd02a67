// How the application account steers the Vorel agent's own sign-in. The rules
// act only against the production service and while the agent can run here;
// against "Dev" the agent keeps its own sign-in. While they do not act they
// neither act later on what they missed nor update what they remember.

/** What the coupling looks at, taken from the account, the environment and the agent status. */
export interface AccountLook {
  /** The production environment and an agent that can run. */
  coupled: boolean;
  loggedIn: boolean;
  accessToken?: string;
  /** The signed-in user's e-mail in lower case. */
  email?: string;
  signInCount: number;
}

/** What the rules remember between looks; a fresh chat starts from `initialCouplingMemory`. */
export interface CouplingMemory {
  /** The account token last handed to the agent host to forget. */
  forgottenToken: string | null;
  wasLoggedIn: boolean;
  /** Starts at the account's count at page load, so only a sign-in made during the run counts. */
  countSeen: number;
  signInDue: boolean;
}

export const initialCouplingMemory: CouplingMemory = {
  forgottenToken: null,
  wasLoggedIn: false,
  countSeen: 0,
  signInDue: false,
};

/** The backend whose sign-in follows the account. */
export const COUPLED_BACKEND = 'vorel-code';

export function isCoupled(environment: string, available: boolean): boolean {
  return environment === 'Production' && available;
}

/**
 * A new account token: the agent's stored sign-in may have been made with it,
 * so the host is asked to forget that sign-in. The token is remembered before
 * the host answers, so one token is passed once.
 */
export function tokenRule(memory: CouplingMemory, look: AccountLook): { memory: CouplingMemory; forget: string | null } {
  if (!look.coupled || !look.accessToken || look.accessToken === memory.forgottenToken) return { memory, forget: null };
  return { memory: { ...memory, forgottenToken: look.accessToken }, forget: look.accessToken };
}

/** The account was signed in at the last look and no longer is: the agent signs out too. */
export function signOutRule(memory: CouplingMemory, look: AccountLook): { memory: CouplingMemory; signOutAgent: boolean } {
  if (!look.coupled) return { memory, signOutAgent: false };
  const signOutAgent = memory.wasLoggedIn && !look.loggedIn;
  return { memory: memory.wasLoggedIn === look.loggedIn ? memory : { ...memory, wasLoggedIn: look.loggedIn }, signOutAgent };
}

/**
 * The e-mail rule's first half: a changed sign-in count marks an automatic
 * agent sign-in as due. `run` says whether the rest (the e-mail comparison,
 * then the due sign-in) follows.
 */
export function emailRule(memory: CouplingMemory, look: AccountLook): { memory: CouplingMemory; run: boolean } {
  if (!look.coupled) return { memory, run: false };
  if (look.signInCount === memory.countSeen) return { memory, run: true };
  return { memory: { ...memory, countSeen: look.signInCount, signInDue: true }, run: true };
}

/** Takes the due automatic sign-in, if any, clearing the mark. */
export function takeDueSignIn(memory: CouplingMemory): { memory: CouplingMemory; signIn: boolean } {
  return memory.signInDue ? { memory: { ...memory, signInDue: false }, signIn: true } : { memory, signIn: false };
}

/** The agent's stored sign-in belongs to someone else than the account (letter case aside). */
export function agentEmailDiffers(agentEmail: unknown, accountEmail: string): boolean {
  return typeof agentEmail === 'string' && agentEmail.toLowerCase() !== accountEmail.toLowerCase();
}

/**
 * Signing out of the Vorel agent against production also signs the account
 * out. This is the user's own sign-out, not one of the rules above, so it does
 * not wait for an agent that can run here.
 */
export function signOutEndsAccount(environment: string, backend: string): boolean {
  return environment === 'Production' && backend === COUPLED_BACKEND;
}
