import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render } from '../lib/testRender';
import type { StoredSetting } from '../models/settings';
import type { SshKeyInfo } from '../models/ssh';
import { SshKeySection } from './SshKeySection';

const ID = '3f2c8a10-1b2c-4d5e-8f90-a1b2c3d4e5f6';
const KEY = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFake e1059949072@vorel.dev\n';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
  vi.useRealTimers();
});

function button(text: string): HTMLButtonElement {
  const found = [...view!.container.querySelectorAll('button')].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no button "${text}" in: ${view!.container.textContent}`);
  return found;
}

async function click(el: HTMLElement) {
  await act(async () => el.click());
  await flush();
}

describe('SshKeySection', () => {
  it('generates a key with the setting id, then offers to copy it', async () => {
    let keyFile: string | null = null;
    const logs: string[] = [];
    const { bridge } = installBridge((cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      if (cmd === 'get_setting') return { id: ID, haptic_feedback: true, ssh_key: keyFile } satisfies StoredSetting;
      if (cmd === 'generate_ssh_key') {
        keyFile = KEY;
        return { private_key_path: '/d/.ssh/id_ed25519', public_key_path: '/d/.ssh/id_ed25519.pub', public_key_content: KEY, fingerprint: 'SHA256:x' } satisfies SshKeyInfo;
      }
      if (cmd === 'plugin:log|log') logs.push(a.message as string);
      return null;
    });
    view = await render(<SshKeySection />);
    await flush();
    expect(view.container.textContent).toContain('Only needed for SSH remotes. vorel.dev repositories use your account.');

    await click(button('Generate'));
    expect(bridge.invoke.mock.calls.filter(([c]) => c !== 'plugin:log|log').map(([c, a]) => [c, a])).toEqual([
      ['get_setting', {}],
      ['generate_ssh_key', { id: ID }],
      ['get_setting', {}],
    ]);
    expect(logs).toContain('Generating SSH key...');
    expect(view.container.textContent).toContain("Add the public key to a git host to use SSH remotes. vorel.dev repositories don't need it.");

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const copy = view.container.querySelector('button[aria-label="Copy public SSH key"]') as HTMLButtonElement;
    await act(async () => copy.click());
    await act(async () => {});
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:clipboard-manager|write_text', { text: KEY });
    expect(copy.textContent).toBe('Copied');
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => copy.click());
    await act(async () => vi.advanceTimersByTime(600));
    // Back to "Copy" two seconds after the first press, not the second.
    expect(copy.textContent).toBe('Copy');
  });

  it('shows a failure with its text and loads again on "Try again"', async () => {
    let fail = true;
    const logs: string[] = [];
    installBridge((cmd, args) => {
      if (cmd === 'plugin:log|log') return void logs.push((args as { message: string }).message);
      if (cmd === 'get_setting') {
        if (fail) throw { FailedToGetStore: 'Setting not found' };
        return { id: ID, haptic_feedback: true, ssh_key: KEY };
      }
      return null;
    });
    view = await render(<SshKeySection />);
    await flush();
    expect(view.container.textContent).toContain("Couldn't load the key.");
    expect(view.container.querySelector('[role="alert"]')!.textContent).toBe('Setting not found');
    expect(logs).toContain('Error loading settings: {"FailedToGetStore":"Setting not found"}');

    fail = false;
    await click(button('Try again'));
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    expect(view.container.querySelector('button[aria-label="Copy public SSH key"]')).not.toBeNull();
  });

  it('a failed generation leaves the error state', async () => {
    installBridge((cmd) => {
      if (cmd === 'get_setting') return { id: ID, haptic_feedback: true, ssh_key: null };
      if (cmd === 'generate_ssh_key') throw { SshError: 'Failed to write private key: Permission denied (os error 13)' };
      return null;
    });
    view = await render(<SshKeySection />);
    await flush();
    await click(button('Generate'));
    expect(view.container.textContent).toContain("Couldn't load the key.");
    expect(view.container.querySelector('[role="alert"]')!.textContent).toBe('Failed to write private key: Permission denied (os error 13)');
  });
});
