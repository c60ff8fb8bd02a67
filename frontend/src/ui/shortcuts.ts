import { useEffect, useRef } from 'react';

import { platformFlags, type PlatformFlags } from '../lib/platform';

/** "⌘K" on macOS, "Ctrl+K" elsewhere, "" on phones and tablets. */
export function shortcutLabel(key: string, flags: PlatformFlags = platformFlags()): string {
  if (flags.isMobile) return '';
  return flags.isMac ? `⌘${key}` : `Ctrl+${key}`;
}

type KeyLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

/** Ctrl (⌘ on macOS) with the letter, compared without case; never with Shift or Alt. */
export function matchesShortcut(event: KeyLike, letter: string, flags: PlatformFlags = platformFlags()): boolean {
  if (flags.isMobile) return false;
  const modifier = flags.isMac ? event.metaKey : event.ctrlKey;
  if (!modifier || event.shiftKey || event.altKey) return false;
  return typeof event.key === 'string' && event.key.toLowerCase() === letter.toLowerCase();
}

/**
 * Installs a window key listener for Ctrl+`letter` on desktops. The handler
 * answers whether it acted; only then is the browser's default prevented, so a
 * shortcut with nothing to do lets the key through.
 */
export function useWindowShortcut(letter: string, handler: () => boolean | void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    if (platformFlags().isMobile) return;
    const onKey = (event: KeyboardEvent) => {
      if (!matchesShortcut(event, letter)) return;
      if (handlerRef.current() === false) return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [letter]);
}
