import { afterEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { getName, getVersion } from './app';
import { copyText } from './clipboard';
import { message } from './dialog';
import { log } from './log';
import { openUrl, revealInFolder } from './opener';
import { platform } from './os';
import { appDataDir } from './path';

afterEach(removeBridge);

// Each wrapper must reach its plugin command with exactly these arguments.
it.each<[string, () => Promise<unknown>, string, object]>([
  ['log trace', () => log('trace', 'm'), 'plugin:log|log', { level: 1, message: 'm' }],
  ['log debug', () => log('debug', 'm'), 'plugin:log|log', { level: 2, message: 'm' }],
  ['log info', () => log('info', 'm'), 'plugin:log|log', { level: 3, message: 'm' }],
  ['log warn', () => log('warn', 'm'), 'plugin:log|log', { level: 4, message: 'm' }],
  [
    'log error with location',
    () => log('error', 'save failed: disk full', 'src/files/Editor.tsx:42:7'),
    'plugin:log|log',
    { level: 5, message: 'save failed: disk full', location: 'src/files/Editor.tsx:42:7' },
  ],
  ['openUrl', () => openUrl('https://example.org/billing'), 'plugin:opener|open_url', { url: 'https://example.org/billing' }],
  ['revealInFolder', () => revealInFolder('/r/a.txt'), 'plugin:opener|reveal_item_in_dir', { paths: ['/r/a.txt'] }],
  ['copyText', () => copyText('ssh-ed25519 AAAA'), 'plugin:clipboard-manager|write_text', { text: 'ssh-ed25519 AAAA' }],
  [
    'message with options',
    () => message('Saved', { title: 'Vorel', kind: 'warning', okLabel: 'Close' }),
    'plugin:dialog|message',
    { message: 'Saved', title: 'Vorel', kind: 'warning', okLabel: 'Close' },
  ],
  [
    'message without options',
    () => message('Saved'),
    'plugin:dialog|message',
    { message: 'Saved', title: undefined, kind: undefined, okLabel: undefined },
  ],
  ['getVersion', getVersion, 'plugin:app|version', {}],
  ['getName', getName, 'plugin:app|name', {}],
  ['appDataDir', appDataDir, 'plugin:path|resolve_directory', { directory: 'AppData' }],
  ['platform', platform, 'plugin:os|platform', {}],
])('%s calls its plugin command', async (_name, call, cmd, args) => {
  const { bridge } = installBridge();
  await call();
  expect(bridge.invoke).toHaveBeenCalledTimes(1);
  expect(bridge.invoke).toHaveBeenCalledWith(cmd, args);
});

it('answers the values the native side gives', async () => {
  installBridge((cmd) => ({ 'plugin:app|version': '1.4.1', 'plugin:app|name': 'Vorel', 'plugin:os|platform': 'linux' })[cmd]);
  await expect(getVersion()).resolves.toBe('1.4.1');
  await expect(getName()).resolves.toBe('Vorel');
  await expect(platform()).resolves.toBe('linux');
});

describe('opener and clipboard helpers', () => {
  it('send the plugin commands with their argument keys', async () => {
    const { bridge } = installBridge();
    await openUrl('https://vorel.dev');
    await revealInFolder('/home/u/app');
    await revealInFolder(['/a', '/b']);
    await copyText('hello', { label: 'url' });
    expect(bridge.invoke.mock.calls).toEqual([
      ['plugin:opener|open_url', { url: 'https://vorel.dev', with: undefined }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/home/u/app'] }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/a', '/b'] }],
      ['plugin:clipboard-manager|write_text', { label: 'url', text: 'hello' }],
    ]);
  });
});
