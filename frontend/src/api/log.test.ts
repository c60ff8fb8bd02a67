import { afterEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { callerLocation, logDebug, logError, logWarn } from './log';

afterEach(removeBridge);

describe('callerLocation', () => {
  it.each<[string, string, string | undefined]>([
    [
      'a named caller (V8 frames)',
      'Error\n    at record (http://x/assets/index.js:1:10)\n    at logError (http://x/assets/index.js:1:20)\n    at saveFile (http://x/assets/index.js:42:7)\n    at onClick (http://x/assets/index.js:50:1)',
      'saveFile@http://x/assets/index.js:42:7',
    ],
    [
      'an anonymous caller (V8 frames)',
      'Error\n    at record (a.js:1:1)\n    at logWarn (a.js:2:2)\n    at a.js:9:3',
      '<anonymous>@a.js:9:3',
    ],
    ['a missing caller frame (V8)', 'Error\n    at record (a.js:1:1)\n    at logWarn (a.js:2:2)', undefined],
    ['an unreadable caller frame (V8)', 'Error\n    at record (a.js:1:1)\n    at logWarn (a.js:2:2)\n    at eval code', undefined],
    [
      'a named caller (the window engine)',
      'record@vorel://localhost/assets/index.js:3:11\nlogError@vorel://localhost/assets/index.js:3:40\nloadKey@vorel://localhost/assets/index.js:77:19\nglobal code@vorel://localhost/assets/index.js:1:1',
      'loadKey@vorel://localhost/assets/index.js:77:19',
    ],
    [
      'anonymous and native frames are skipped (the window engine)',
      'record@a.js:1:1\nlogDebug@a.js:2:2\n@a.js:5:5\n[native code]\nonLoad@a.js:9:9',
      'onLoad@a.js:9:9',
    ],
    ['too few frames (the window engine)', 'record@a.js:1:1\nlogDebug@a.js:2:2', undefined],
    ['no stack', '', undefined],
  ])('%s', (_name, stack, location) => {
    expect(callerLocation(stack)).toBe(location);
  });
});

describe('log calls', () => {
  it.each([
    ['logError', logError, 5],
    ['logWarn', logWarn, 4],
    ['logDebug', logDebug, 2],
  ] as const)('%s sends its level, the message and the caller location', async (_name, call, level) => {
    const { bridge } = installBridge();
    function reportingCaller() {
      call('something happened');
    }
    reportingCaller();
    await Promise.resolve();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    const [cmd, args] = bridge.invoke.mock.calls[0] as [string, Record<string, unknown>];
    expect(cmd).toBe('plugin:log|log');
    expect(args).toMatchObject({ level, message: 'something happened' });
    expect(args.location).toMatch(/^reportingCaller@.*log\.test\.ts:\d+:\d+$/);
    expect(Object.keys(args).sort()).toEqual(['level', 'location', 'message']);
  });

  it('fails silently when the plugin cannot be reached', async () => {
    removeBridge();
    expect(() => logError('lost')).not.toThrow();
    const { bridge } = installBridge(() => {
      throw 'log plugin gone';
    });
    expect(() => logWarn('lost too')).not.toThrow();
    await Promise.resolve();
    expect(bridge.invoke).toHaveBeenCalled();
  });
});
