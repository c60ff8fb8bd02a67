import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { PermissionRequestEvent } from '../models/agent';
import { installBridge, removeBridge } from '../lib/testBridge';
import { render } from '../lib/testRender';
import { TranscriptEntryView } from './TranscriptEntryView';
import type { TranscriptEntry } from './transcript';
import { activeToolLabel, diffSide, matchingCommands, PermissionCard, PlanList, ToolCallCard } from './ToolViews';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
});

const lines = (n: number) => Array.from({ length: n }, (_, i) => `l${i + 1}`).join('\n');

describe('diffSide', () => {
  it.each([
    [30, 30, undefined],
    [31, 31, '+ … 1 more lines'],
    [100, 31, '+ … 70 more lines'],
  ])('%i lines show %i rows', (n, rows, last) => {
    const side = diffSide(lines(n), '+ ');
    expect(side).toHaveLength(rows);
    expect(side[0]).toBe('+ l1');
    if (last) expect(side[side.length - 1]).toBe(last);
  });

  // A file's text ends with a line break; it closes the last line and is not one of its own.
  it.each<[string, string[]]>([
    ['', []],
    ['\n', ['+ ']],
    ['a\n', ['+ a']],
    ['a\n\n', ['+ a', '+ ']],
    ['a\nb', ['+ a', '+ b']],
  ])('%j gives %j', (text, rows) => {
    expect(diffSide(text, '+ ')).toEqual(rows);
  });

  it('counts 30 lines that end with a line break as 30, with nothing more', () => {
    expect(diffSide(`${lines(30)}\n`, '- ')).toHaveLength(30);
    expect(diffSide(`${lines(31)}\n`, '- ').at(-1)).toBe('- … 1 more lines');
  });
});

describe('small rules', () => {
  it('cuts the running tool label to its first line of 48 characters', () => {
    expect(activeToolLabel(`${'x'.repeat(60)}\nsecond`)).toBe('x'.repeat(48));
  });

  it('counts the label in characters, never splitting one written as two code units', () => {
    expect(activeToolLabel('😀'.repeat(60))).toBe('😀'.repeat(48));
    expect(activeToolLabel(`${'a'.repeat(47)}😀😀`)).toBe(`${'a'.repeat(47)}😀`);
  });

  it.each([
    ['/', ['init', 'models']],
    ['/m', ['models']],
    ['/models extra', []],
    ['m', []],
  ])('chips for %j', (text, names) => {
    const commands = [{ name: 'init', description: '' }, { name: 'models', description: '' }];
    expect(matchingCommands(commands, text).map((c) => c.name)).toEqual(names);
  });
});

describe('cards', () => {
  it('folds a tool card with content and none without', async () => {
    installBridge(() => '/home/u');
    const base = { kind: 'tool', id: 'tool:t', title: 'Edit /repo/src/a.ts', toolKind: 'edit', status: 'in_progress', locations: [] as unknown[] } as const;
    const content = [{ type: 'diff', path: '/repo/src/a.ts', oldText: 'a', newText: 'b' }];
    view = await render(
      <>
        <ToolCallCard entry={{ ...base, content }} cwd="/repo" />
        <ToolCallCard entry={{ ...base, id: 'tool:u', content: [] }} cwd="/repo" />
      </>,
    );
    expect(view.container.textContent).toContain('running');
    expect(view.container.textContent).toContain('- a');
    const folds = view.container.querySelectorAll('button[title="Collapse tool call"]');
    expect(folds).toHaveLength(1);
    await act(async () => (folds[0] as HTMLButtonElement).click());
    expect(view.container.textContent).not.toContain('- a');
  });

  it('marks plan items by status', async () => {
    view = await render(
      <PlanList entries={[{ content: 'a', status: 'completed' }, { content: 'b', status: 'in_progress' }, { content: 'c', status: 'pending' }]} />,
    );
    expect([...view.container.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['✓ a', '▸ b', '○ c']);
  });

  it('offers every option in order, allow kinds as primary', async () => {
    installBridge(() => '/home/u');
    const onRespond = vi.fn();
    const request: PermissionRequestEvent = {
      requestId: 'r1',
      request: {
        sessionId: 's',
        toolCall: {},
        options: [
          { optionId: 'once', name: 'Allow once', kind: 'allow_once' },
          { optionId: 'always', name: 'Always allow', kind: 'allow_always' },
          { optionId: 'no', name: 'Reject', kind: 'reject_once' },
        ],
      },
    };
    view = await render(<PermissionCard request={request} onRespond={onRespond} />);
    expect(view.container.textContent).toContain('Vorel Code wants to make a change.');
    const buttons = [...view.container.querySelectorAll('button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Allow once', 'Always allow', 'Reject']);
    expect(buttons[0].className).toContain('bg-brand-500');
    expect(buttons[2].className).not.toContain('bg-brand-500');
    await act(async () => buttons[2].click());
    expect(onRespond).toHaveBeenCalledWith('no');
  });
});

describe('TranscriptEntryView', () => {
  it.each<[TranscriptEntry, string, string | null]>([
    [{ kind: 'message', id: 'u', role: 'user', text: '**not bold**', streaming: false }, '**not bold**', null],
    [{ kind: 'message', id: 'a', role: 'assistant', text: '**bold**', streaming: true }, 'bold', '[data-caret]'],
        [{ kind: 'thought', id: 't', text: 'hmm' }, 'Thinking', 'details:not([open])'],
    [{ kind: 'notice', id: 'n', text: 'LLM endpoint returned 429: slow down' }, 'Request limit reached', '[role="alert"]'],
  ])('%j', async (entry, text, selector) => {
    installBridge();
    view = await render(<TranscriptEntryView entry={entry} />);
    expect(view.container.textContent).toContain(text);
    if (selector) expect(view.container.querySelector(selector)).not.toBeNull();
    if (entry.kind === 'message' && !entry.streaming) expect(view.container.querySelector('[data-caret]')).toBeNull();
  });
});
