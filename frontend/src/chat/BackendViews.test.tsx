import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { render } from '../lib/testRender';
import type { ClaudeModes } from '../models/agent';
import { BackendSelector, ChatSignInView, ClaudeKeyForm } from './BackendViews';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
});

const buttons = () => [...view!.container.querySelectorAll('button')].map((b) => b.textContent);

describe('BackendSelector', () => {
  it.each([
    [['vorel-code', 'velt-code'], 'velt-code', ['Vorel Code Cloud', 'Velt Code'], 'Velt Inference'],
    [['vorel-code', 'velt-code', 'claude'], 'claude', ['Vorel Code Cloud', 'Velt Code', 'Claude'], 'Anthropic'],
    [['vorel-code'], 'vorel-code', ['Vorel Code Cloud'], 'Vorel Code Cloud.'],
  ])('offers %j', async (backends, backend, labels, privacy) => {
    const onSelect = vi.fn();
    view = await render(<BackendSelector backend={backend} backends={backends} onSelect={onSelect} />);
    const rows = [...view.container.querySelectorAll('label')];
    expect(rows.map((r) => r.textContent)).toEqual([...labels, 'On-device · Coming soon']);
    expect(rows.at(-1)!.querySelector('input')!.disabled).toBe(true);
    expect(view.container.querySelector<HTMLInputElement>('input:checked')!.value).toBe(backend);
    expect(view.container.querySelector('p')!.textContent).toContain(privacy);
    await act(async () => rows[0].querySelector('input')!.click());
    if (backend !== 'vorel-code') expect(onSelect).toHaveBeenCalledWith('vorel-code');
  });
});

describe('ChatSignInView', () => {
  it.each<[string, ClaudeModes | null, string[], boolean]>([
    ['vorel-code', null, ['Sign in to Vorel Code'], false],
    ['velt-code', null, ['Sign in with Velt'], false],
    ['claude', null, ['Use this key'], true],
    ['claude', { subscription: false, apiKey: true, active: 'subscription' }, ['Use this key'], true],
    ['claude', { subscription: true, apiKey: true, active: 'subscription' }, ['Sign in with claude.ai (Claude Code)', 'Use an Anthropic API key'], false],
    ['claude', { subscription: true, apiKey: true, active: 'api-key' }, ['Use this key', 'Sign in with claude.ai instead'], true],
  ])('%s with modes %j', async (backend, modes, expected, keyForm) => {
    const onSetMode = vi.fn();
    view = await render(
      <ChatSignInView backend={backend} claudeModes={modes} onSignIn={() => {}} onSaveKey={() => {}} onSetMode={onSetMode} problem="not_available" />,
    );
    expect(buttons()).toEqual(expected);
    expect(Boolean(view.container.querySelector('input[type="password"]'))).toBe(keyForm);
    expect(view.container.querySelector('[role="alert"]')?.textContent).toBe('not_available');
    if (expected.length === 2) {
      await act(async () => view!.container.querySelectorAll('button')[1].click());
      expect(onSetMode).toHaveBeenCalledWith(keyForm ? 'subscription' : 'api-key');
    }
  });
});

describe('ClaudeKeyForm', () => {
  it.each([
    ['   ', undefined],
    ['  sk-ant-1  ', 'sk-ant-1'],
  ])('saves %j as %j', async (typed, saved) => {
    const onSave = vi.fn();
    view = await render(<ClaudeKeyForm onSave={onSave} />);
    const input = view.container.querySelector('input')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(input, typed);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => view!.container.querySelector('button')!.click());
    if (saved) expect(onSave).toHaveBeenCalledWith(saved);
    else expect(onSave).not.toHaveBeenCalled();
    expect(input.value).toBe(typed);
  });
});
