import { describe, expect, it } from 'vitest';

import { platformFlagsFor } from '../lib/platform';
import { matchesShortcut, shortcutLabel } from './shortcuts';

const linux = platformFlagsFor('linux');
const windows = platformFlagsFor('windows');
const mac = platformFlagsFor('macos');
const android = platformFlagsFor('android');
const ios = platformFlagsFor('ios');

describe('shortcutLabel', () => {
  it.each([
    [linux, 'K', 'Ctrl+K'],
    [windows, 'O', 'Ctrl+O'],
    [mac, 'K', '⌘K'],
    [android, 'K', ''],
    [ios, 'W', ''],
  ])('%o %s → %s', (flags, key, label) => {
    expect(shortcutLabel(key, flags)).toBe(label);
  });
});

describe('matchesShortcut', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });

  it.each([
    ['Ctrl+K', key('k', { ctrlKey: true }), linux, true],
    ['Ctrl+K with caps lock', key('K', { ctrlKey: true }), linux, true],
    ['Ctrl+Shift+K', key('K', { ctrlKey: true, shiftKey: true }), linux, false],
    ['Alt+Ctrl+K', key('k', { ctrlKey: true, altKey: true }), linux, false],
    ['K alone', key('k'), linux, false],
    ['Ctrl+J', key('j', { ctrlKey: true }), linux, false],
    ['⌘K on macOS', key('k', { metaKey: true }), mac, true],
    ['Ctrl+K on macOS', key('k', { ctrlKey: true }), mac, false],
    ['Ctrl+K on a phone', key('k', { ctrlKey: true }), android, false],
  ])('%s', (_name, event, flags, expected) => {
    expect(matchesShortcut(event, 'k', flags)).toBe(expected);
  });
});
