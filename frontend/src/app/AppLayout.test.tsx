import { Theme } from '@radix-ui/themes';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { flush, render, settleUntil } from '../lib/testRender';
import { closeSidebarDrawer, openAccountSettings } from '../ui/windowEvents';
import { AppLayout } from './AppLayout';

let view: Awaited<ReturnType<typeof render>> | undefined;
let calls: string[];
// Whether the splash was still in the page at each call to the web process's release.
let releases: boolean[];

beforeEach(async () => {
  calls = [];
  releases = [];
  window.__vorelReleaseFreeMemory = () => {
    releases.push(document.querySelector('.splash') !== null);
    return true;
  };
  installBridge((cmd, args) => {
    calls.push(cmd);
    const a = (args ?? {}) as Record<string, unknown>;
    switch (cmd) {
      case 'plugin:store|load':
        return 0;
      case 'plugin:store|get':
        return a.key === 'environment' ? ['Production', true] : [null, false];
      case 'plugin:app|version':
        return '1.4.1';
      case 'app_build_version':
        return null;
      case 'is_debug':
        return false;
      case 'get_setting':
        return { id: 'x', haptic_feedback: true, ssh_key: null };
      default:
        return null;
    }
  });
  view = await render(
    <Theme>
      <AppLayout />
    </Theme>,
  );
  await flush();
  await flush();
});

afterEach(async () => {
  await view?.unmount();
  removeBridge();
  delete window.__vorelReleaseFreeMemory;
});

const q = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const panelTitle = () => q('.side-panel-header')?.textContent;
const press = async (key: string, mods: KeyboardEventInit = {}) => {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true, ...mods }));
  });
};

describe('the frame', () => {
  it('asks the web process once, after the splash has gone, to give back what start-up freed', async () => {
    expect(q('.splash')).toBeNull();
    await press('K');
    await settleUntil(() => q('.chat-window') !== null);
    expect(releases).toEqual([false]);
  });

  it('shows the title bar version text and the five rail items', () => {
    expect(q('[data-testid="app-version"]')!.textContent).toBe('v1.4.1 - Production');
    expect(q('#titlebar')!.hasAttribute('data-drag-region')).toBe(true);
    for (const id of ['workspace', 'files', 'changes', 'deploy', 'settings']) {
      expect(q(`[data-testid="rail-${id}"]`), id).not.toBeNull();
    }
    expect(panelTitle()).toBe('Repositories');
    expect(calls).toContain('app_build_version');
  });

  it('items that need a repository offer to choose one', async () => {
    for (const id of ['files', 'changes', 'deploy']) {
      await act(async () => q(`[data-testid="rail-${id}"]`)!.click());
      expect(q('.side-panel-body')!.textContent).toContain('No repository open');
    }
    const choose = [...document.querySelectorAll('.side-panel-body button')].find((b) => b.textContent === 'Choose one') as HTMLElement;
    await act(async () => choose.click());
    expect(panelTitle()).toBe('Repositories');
  });

  it('the toggle hides the panel; an item click or the settings event shows it again', async () => {
    const toggle = q('button[title="Toggle sidebar"]')!;
    await act(async () => toggle.click());
    expect(q('.side-panel')!.getAttribute('data-shown')).toBe('false');
    expect(panelTitle()).toBeUndefined();
    // The drawer event means nothing on a wide window.
    await act(async () => closeSidebarDrawer());
    await act(async () => openAccountSettings());
    expect(q('.side-panel')!.getAttribute('data-shown')).toBe('true');
    expect(panelTitle()).toBe('Settings');
    // Clicking the active item again does not hide the panel.
    await act(async () => q('[data-testid="rail-settings"]')!.click());
    expect(q('.side-panel')!.getAttribute('data-shown')).toBe('true');
  });

  it('opens the changelog from Settings as a tab, and Ctrl+W closes it', async () => {
    await act(async () => q('[data-testid="rail-settings"]')!.click());
    await flush();
    const buttons = () => [...document.querySelectorAll('.side-panel-body button')];
    await settleUntil(() => buttons().some((b) => b.textContent === 'View'));
    const viewButton = [...document.querySelectorAll('.side-panel-body button')].find((b) => b.textContent === 'View') as HTMLElement;
    await act(async () => viewButton.click());
    await settleUntil(() => q('#code-area')!.textContent!.includes('What changed'));
    expect(q('[role="tab"][aria-selected="true"]')!.textContent).toContain('Changelog');
    expect(q('#code-area')!.textContent).toContain('What changed in each release.');
    await press('w');
    expect(q('[role="tab"]')).toBeNull();
    expect(q('#code-area')!.textContent).toContain('No repository open');
  });

  it('Ctrl+K toggles the chat window; with Shift or Alt it does nothing', async () => {
    const fab = () => q('.chat-fab__button')!;
    expect(fab().getAttribute('aria-label')).toBe('vorel (Ctrl+K)');
    await press('k', { shiftKey: true });
    await press('K', { altKey: true });
    expect(q('.chat-window')).toBeNull();
    await press('K');
    await settleUntil(() => q('.chat-window') !== null);
    expect(q('.chat-window')).not.toBeNull();
    expect(fab().getAttribute('data-open')).toBe('true');
    await act(async () => fab().click());
    expect(q('.chat-window')).toBeNull();
  });
});
