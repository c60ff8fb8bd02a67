import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The popups' code arrives only when the test lets it (arrive()): what the
// user does before that must still take effect once it has.
let gate = { promise: Promise.resolve(), open: () => {} };
const arrive = () => gate.open();
vi.mock('./popups', async (importOriginal) => {
  await gate.promise;
  return importOriginal();
});

// Each case starts from a page on which the popups have not arrived yet.
async function fresh() {
  vi.resetModules();
  const { Theme } = await import('@radix-ui/themes');
  const { useState } = await import('react');
  const popups = await import('./onDemandPopups');
  const testing = await import('../lib/testRender');
  return { Theme, useState, ...popups, ...testing };
}

const menuShown = () => document.querySelector('[role="menu"]') !== null;

// A rail button with its tooltip on a fresh page; loaded() tells whether the code has arrived.
async function railButton(onClick?: () => void) {
  const { Theme, OnDemandTooltip, render, settleUntil, usePopups } = await fresh();
  let arrived = false;
  function Probe() {
    arrived = usePopups() !== null;
    return null;
  }
  await render(
    <Theme>
      <Probe />
      <OnDemandTooltip content="Files">
        <button type="button" data-testid="rail-files" onClick={onClick}>
          F
        </button>
      </OnDemandTooltip>
    </Theme>,
  );
  return { loaded: () => arrived, settleUntil };
}

describe('popups that load on first use', () => {
  beforeEach(() => {
    let open = () => {};
    const promise = new Promise<void>((resolve) => {
      open = resolve;
    });
    gate = { promise, open };
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('opens the menu of the first press once the code has arrived, for a menu inside another trigger too', async () => {
    const { Theme, useState, OnDemandContextMenu, OnDemandDropdownMenu, useKeptFocus, render, settleUntil } = await fresh();
    function Row() {
      const [open, setOpen] = useState(false);
      const focus = useKeptFocus();
      return (
        <OnDemandContextMenu
          trigger={
            <div data-testid="row">
              <OnDemandDropdownMenu
                open={open}
                onOpenChange={setOpen}
                modal={false}
                trigger={
                  <button ref={focus} type="button" data-testid="actions">
                    …
                  </button>
                }
                content={(Menu) => (
                  <Menu.Content>
                    <Menu.Item>Rename</Menu.Item>
                  </Menu.Content>
                )}
              />
            </div>
          }
          content={(Menu) => (
            <Menu.Content>
              <Menu.Item>Remove</Menu.Item>
            </Menu.Content>
          )}
        />
      );
    }
    await render(
      <Theme>
        <Row />
      </Theme>,
    );
    const actions = document.querySelector<HTMLButtonElement>('[data-testid="actions"]')!;
    actions.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, pointerId: 1 }));
    arrive();
    await settleUntil(() => false, 50);
    // Not while the button is held down: the menu opens once it is let go.
    expect(menuShown()).toBe(false);
    actions.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true, button: 0, pointerId: 1 }));
    await settleUntil(menuShown, 1000);
    expect(document.querySelector('[role="menu"]')?.textContent).toContain('Rename');
    expect(document.querySelector('[data-testid="actions"]')?.getAttribute('data-state')).toBe('open');
  });

  it('opens a context menu asked for before the code arrived', async () => {
    const { Theme, OnDemandContextMenu, render, settleUntil } = await fresh();
    await render(
      <Theme>
        <OnDemandContextMenu
          trigger={<div data-testid="row">row</div>}
          content={(Menu) => (
            <Menu.Content>
              <Menu.Item>Remove</Menu.Item>
            </Menu.Content>
          )}
        />
      </Theme>,
    );
    const asked = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: 40, clientY: 30 });
    document.querySelector('[data-testid="row"]')!.dispatchEvent(asked);
    expect(asked.defaultPrevented).toBe(true);
    arrive();
    await settleUntil(menuShown);
    expect(document.querySelector('[role="menu"]')?.textContent).toContain('Remove');
  });

  it('draws no trigger anew between a press and its release, so the press keeps its click', async () => {
    let clicks = 0;
    const { loaded, settleUntil } = await railButton(() => clicks++);
    const button = document.querySelector<HTMLButtonElement>('[data-testid="rail-files"]')!;
    button.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, pointerId: 1 }));
    button.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerId: 1 }));
    arrive();
    await settleUntil(() => false, 50);
    expect(loaded()).toBe(false);
    expect(button.isConnected).toBe(true);
    button.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, pointerId: 1 }));
    button.click();
    expect(clicks).toBe(1);
    await settleUntil(loaded, 1000);
    expect(loaded()).toBe(true);
  });

  it('keeps the focus on a trigger that is drawn anew when the code arrives', async () => {
    const { loaded, settleUntil } = await railButton();
    const before = document.querySelector<HTMLButtonElement>('[data-testid="rail-files"]')!;
    before.focus();
    arrive();
    await settleUntil(loaded);
    const after = document.querySelector<HTMLButtonElement>('[data-testid="rail-files"]')!;
    expect(after).not.toBe(before);
    expect(document.activeElement).toBe(after);
  });
});
