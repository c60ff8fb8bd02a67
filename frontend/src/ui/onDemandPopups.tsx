import {
  cloneElement,
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type FocusEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  type RefCallback,
} from 'react';

import { logError } from '../api/log';

/**
 * Triggers of menus, popovers and tooltips drawn as plain elements until the
 * popups' code is first needed. The start script holds none of that code: a
 * trigger asks for it when it is pointed at or focused, and a press that comes
 * before it has arrived is kept and acted on once it has, so the first click
 * still opens its menu. When the code arrives every trigger is drawn again
 * inside its popup, never in the middle of a press; a trigger that had the
 * focus keeps it.
 */
export type Popups = typeof import('./popups');

let loaded: Popups | null = null;
let loading: Promise<Popups> | null = null;
// What the triggers draw with: the code once it has arrived and no press is
// under way. A trigger drawn anew between a press and its release would lose
// the press's click (it would go to the element the press began on, now gone),
// so the code is shown when the last pointer or key is let go, or after a
// while should the release never be seen.
let shown: Popups | null = null;
const listeners = new Set<() => void>();
const held = new Set<string>();
const RELEASE_WAIT_MS = 2000;

function show() {
  if (!loaded || shown || held.size > 0) return;
  shown = loaded;
  unwatchPresses();
  for (const listener of [...listeners]) listener();
}

// After the release, once its click has been handled.
const showSoon = () => void setTimeout(show, 0);
const onPointerDown = (event: PointerEvent) => void held.add(`pointer ${event.pointerId}`);
const onPointerUp = (event: PointerEvent) => {
  held.delete(`pointer ${event.pointerId}`);
  showSoon();
};
const onKeyDown = (event: KeyboardEvent) => void held.add(`key ${event.code}`);
const onKeyUp = (event: KeyboardEvent) => {
  held.delete(`key ${event.code}`);
  showSoon();
};
// Keys let go in another window are never seen here (the window's own blur;
// its listener also hears every element's).
const onBlur = (event: Event) => {
  if (event.target !== window) return;
  held.clear();
  showSoon();
};
const watched: [string, EventListener][] = [
  ['pointerdown', onPointerDown as EventListener],
  ['pointerup', onPointerUp as EventListener],
  ['pointercancel', onPointerUp as EventListener],
  ['keydown', onKeyDown as EventListener],
  ['keyup', onKeyUp as EventListener],
  ['blur', onBlur],
];

// From the start: the press that asks for the code is one to wait for.
function watchPresses() {
  if (typeof window === 'undefined') return;
  for (const [type, listener] of watched) window.addEventListener(type, listener, true);
}
function unwatchPresses() {
  if (typeof window === 'undefined') return;
  for (const [type, listener] of watched) window.removeEventListener(type, listener, true);
}
watchPresses();

/** Fetches the popups' code once; later calls answer the same promise. */
export function loadPopups(): Promise<Popups> {
  loading ??= import('./popups').then(
    (module) => {
      loaded = module;
      show();
      setTimeout(() => {
        held.clear();
        show();
      }, RELEASE_WAIT_MS);
      return module;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** Asks for the popups' code without waiting for it. */
export function requestPopups(): void {
  loadPopups().catch((error) => logError(`Couldn't load the menus: ${String(error)}`));
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** The popups' code once it is shown, null before. */
export function usePopups(): Popups | null {
  return useSyncExternalStore(subscribe, () => shown, () => shown);
}

/**
 * A ref for a trigger that is replaced by an equal element when the popups
 * arrive: the new element takes the focus when the old one had it. A trigger
 * inside another trigger is replaced with it, so its owner keeps this ref
 * (and the menu's open state) above both and puts it on the element.
 */
export function useKeptFocus(): RefCallback<HTMLElement> {
  const refocus = useRef(false);
  return useCallback((node: HTMLElement | null) => {
    if (!node) return;
    if (refocus.current) {
      refocus.current = false;
      node.focus({ preventScroll: true });
    }
    return () => {
      refocus.current = node.ownerDocument.activeElement === node;
    };
  }, []);
}

interface TriggerProps {
  ref?: Ref<HTMLElement>;
  onClick?(event: ReactMouseEvent<HTMLElement>): void;
  onPointerEnter?(event: ReactPointerEvent<HTMLElement>): void;
  onPointerDown?(event: ReactPointerEvent<HTMLElement>): void;
  onFocus?(event: FocusEvent<HTMLElement>): void;
  onKeyDown?(event: ReactKeyboardEvent<HTMLElement>): void;
  onContextMenu?(event: ReactMouseEvent<HTMLElement>): void;
}

type Trigger = ReactElement<TriggerProps>;

/** The trigger's own handler first, then ours. */
function chain<E>(own: ((event: E) => void) | undefined, ours: (event: E) => void) {
  return (event: E) => {
    own?.(event);
    ours(event);
  };
}

/** One ref that sets both, and answers both cleanups. */
function bothRefs(own: Ref<HTMLElement> | undefined, ours: Ref<HTMLElement>): Ref<HTMLElement> {
  if (!own) return ours;
  const set = (ref: Ref<HTMLElement>, node: HTMLElement | null) => {
    if (typeof ref === 'function') return ref(node);
    if (ref) ref.current = node;
    return undefined;
  };
  return (node: HTMLElement | null) => {
    const cleanups = [set(own, node), set(ours, node)];
    return () => {
      for (const [i, ref] of [own, ours].entries()) {
        const cleanup = cleanups[i];
        if (typeof cleanup === 'function') cleanup();
        else set(ref, null);
      }
    };
  };
}

/** The trigger element with our ref joined to its own. */
function withRef(trigger: Trigger, ref: Ref<HTMLElement>, extra: TriggerProps = {}): ReactElement {
  return cloneElement(trigger, { ...extra, ref: bothRefs(trigger.props.ref, ref) });
}

/** The plain trigger: it asks for the popups when pointed at or focused. */
function plain(trigger: Trigger, ref: Ref<HTMLElement>, extra: TriggerProps = {}): ReactElement {
  const own = trigger.props;
  return withRef(trigger, ref, {
    onPointerEnter: chain(own.onPointerEnter, requestPopups),
    onFocus: chain(own.onFocus, requestPopups),
    ...extra,
  });
}

type Side = 'top' | 'right' | 'bottom' | 'left';

/** A tooltip on `children` (one element). */
export function OnDemandTooltip({ content, side, children }: { content: ReactNode; side?: Side; children: Trigger }) {
  const popups = usePopups();
  const ref = useKeptFocus();
  if (!popups) return plain(children, ref);
  return (
    <popups.Tooltip content={content} side={side}>
      {withRef(children, ref)}
    </popups.Tooltip>
  );
}

/** The keys that open a menu from its focused trigger. */
const OPENING_KEYS = new Set(['Enter', ' ', 'ArrowDown']);

/**
 * A drop-down menu opened by `trigger` (one button); `content` draws its
 * content with the menu component it is given.
 */
export function OnDemandDropdownMenu({
  trigger,
  modal,
  open: ownOpen,
  onOpenChange: ownOnOpenChange,
  content,
}: {
  trigger: Trigger;
  modal?: boolean;
  /** Kept by the owner when this menu sits inside another trigger. */
  open?: boolean;
  onOpenChange?(open: boolean): void;
  content(menu: Popups['DropdownMenu']): ReactNode;
}) {
  const popups = usePopups();
  const ref = useKeptFocus();
  const [innerOpen, setInnerOpen] = useState(false);
  const open = ownOpen ?? innerOpen;
  const onOpenChange = ownOnOpenChange ?? setInnerOpen;
  if (popups) {
    const Menu = popups.DropdownMenu;
    return (
      <Menu.Root modal={modal} open={open} onOpenChange={onOpenChange}>
        <Menu.Trigger>{withRef(trigger, ref)}</Menu.Trigger>
        {content(Menu)}
      </Menu.Root>
    );
  }
  const own = trigger.props;
  const ask = () => {
    onOpenChange(true);
    requestPopups();
  };
  return plain(trigger, ref, {
    // As the menu's own trigger does: a primary press without Ctrl opens it,
    // and the press does not focus the trigger, so the menu can take the focus.
    onPointerDown: chain(own.onPointerDown, (event) => {
      if (event.button !== 0 || event.ctrlKey) return;
      event.preventDefault();
      ask();
    }),
    onKeyDown: chain(own.onKeyDown, (event) => {
      if (!OPENING_KEYS.has(event.key)) return;
      event.preventDefault();
      ask();
    }),
  });
}

/**
 * A context menu on `trigger` (one element); `content` draws its content with
 * the menu component it is given. A context-menu request that comes before the
 * code is made again, at the same place, once it has arrived.
 */
export function OnDemandContextMenu({
  trigger,
  content,
}: {
  trigger: Trigger;
  content(menu: Popups['ContextMenu']): ReactNode;
}) {
  const popups = usePopups();
  const node = useRef<HTMLElement | null>(null);
  const pending = useRef<{ x: number; y: number } | null>(null);
  const ref = bothRefs(node, useKeptFocus());
  useEffect(() => {
    const at = pending.current;
    if (!popups || !at || !node.current) return;
    pending.current = null;
    node.current.dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: at.x, clientY: at.y }),
    );
  }, [popups]);
  if (popups) {
    const Menu = popups.ContextMenu;
    return (
      <Menu.Root>
        <Menu.Trigger>{withRef(trigger, ref)}</Menu.Trigger>
        {content(Menu)}
      </Menu.Root>
    );
  }
  return plain(trigger, ref, {
    onContextMenu: chain(trigger.props.onContextMenu, (event) => {
      event.preventDefault();
      pending.current = { x: event.clientX, y: event.clientY };
      requestPopups();
    }),
  });
}

/**
 * A popover opened and closed by `trigger` (one button) and by its owner
 * through `open`; `content` draws its content with the popover component it
 * is given. Opened before the code has arrived, it shows once it has.
 */
export function OnDemandPopover({
  open,
  onOpenChange,
  trigger,
  content,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  trigger: Trigger;
  content(popover: Popups['Popover']): ReactNode;
}) {
  const popups = usePopups();
  const ref = useKeptFocus();
  useEffect(() => {
    if (open && !popups) requestPopups();
  }, [open, popups]);
  if (popups) {
    const Popover = popups.Popover;
    return (
      <Popover.Root open={open} onOpenChange={onOpenChange}>
        <Popover.Trigger>{withRef(trigger, ref)}</Popover.Trigger>
        {content(Popover)}
      </Popover.Root>
    );
  }
  return plain(trigger, ref, { onClick: chain(trigger.props.onClick, () => onOpenChange(!open)) });
}
