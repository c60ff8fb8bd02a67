import { afterEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { buildInfoLineText, getBuildInfo, titleVersionTexts, type BuildInfo } from './buildInfo';

afterEach(removeBridge);

describe('title bar version text', () => {
  it.each<[string, BuildInfo, string, string, string]>([
    ['this build', { version: '1.4.1', build: null, isDebug: false }, 'Production', 'v1.4.1', 'v1.4.1 - Production'],
    ['build equal to the version', { version: '1.4.1', build: '1.4.1', isDebug: false }, 'Production', 'v1.4.1', 'v1.4.1 - Production'],
    ['a build number', { version: '1.4.1', build: '77', isDebug: false }, 'Production', 'v1.4.1', 'v1.4.1 (77) - Production'],
    ['an empty build', { version: '1.4.1', build: '', isDebug: false }, 'Dev', 'v1.4.1', 'v1.4.1 - Dev'],
    ['a debug build', { version: '1.4.1', build: null, isDebug: true }, 'Production', 'v1.4.1-debug', 'v1.4.1-debug - Production'],
    ['debug with a build', { version: '1.4.1', build: '77', isDebug: true }, 'Dev', 'v1.4.1-debug', 'v1.4.1-debug (77) - Dev'],
    ['no version at all', { version: '', build: null, isDebug: false }, 'Production', 'v', 'v - Production'],
  ])('%s', (_name, info, env, short, full) => {
    expect(titleVersionTexts(info, env)).toEqual({ short, full });
  });

  it.each<[BuildInfo, string]>([
    [{ version: '1.4.1', build: null, isDebug: false }, 'Vorel 1.4.1'],
    [{ version: '1.4.1', build: '77', isDebug: true }, 'Vorel 1.4.1-debug (77)'],
    [{ version: '1.4.1', build: '1.4.1', isDebug: false }, 'Vorel 1.4.1'],
  ])('build line %j', (info, text) => expect(buildInfoLineText(info)).toBe(text));
});

describe('getBuildInfo', () => {
  it('asks the three sources', async () => {
    const { bridge } = installBridge(
      (cmd) => ({ 'plugin:app|version': '1.4.1', app_build_version: null, is_debug: false })[cmd],
    );
    await expect(getBuildInfo()).resolves.toEqual({ version: '1.4.1', build: null, isDebug: false });
    expect(bridge.invoke.mock.calls.map((c) => c[0]).sort()).toEqual(['app_build_version', 'is_debug', 'plugin:app|version']);
  });

  it('falls back quietly on each failure', async () => {
    installBridge(() => {
      throw 'Command not found';
    });
    await expect(getBuildInfo()).resolves.toEqual({ version: '', build: null, isDebug: false });
    removeBridge();
    await expect(getBuildInfo()).resolves.toEqual({ version: '', build: null, isDebug: false });
  });
});
