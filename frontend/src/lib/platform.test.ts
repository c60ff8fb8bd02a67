import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';

import { platformFlags, platformFlagsFor, setPlatformFlags, usePlatformFlags } from './platform';

function Probe() {
  return createElement('span', null, usePlatformFlags().name);
}

describe('platform flags', () => {
  afterEach(() => setPlatformFlags(platformFlagsFor('linux')));

  it('start as the desktop and re-render readers when the answer differs', async () => {
    expect(platformFlags()).toEqual({ name: 'linux', isMac: false, isMobile: false });
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(createElement(Probe)));
    expect(host.textContent).toBe('linux');
    await act(async () => setPlatformFlags(platformFlagsFor('macos')));
    expect(host.textContent).toBe('macos');
    expect(platformFlags().isMac).toBe(true);
    await act(async () => root.unmount());
  });
});
