import { act, createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installBridge, removeBridge } from '../lib/testBridge';
import { render } from '../lib/testRender';
import type { PlanItem, TranscriptEntry } from './transcript';
import { TranscriptList } from './TranscriptList';

let view: Awaited<ReturnType<typeof render>> | undefined;
afterEach(async () => {
  await view?.unmount();
  view = undefined;
  removeBridge();
  vi.restoreAllMocks();
});

describe('an entry that cannot render', () => {
  it('shows its text under a notice, and the entries around it as usual', async () => {
    const { bridge } = installBridge();
    // React reports the caught error on the console as well.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const scroller = createRef<HTMLDivElement>();
    // A plan whose item is an object, not a text, as an agent may send: React cannot render it.
    const plan = (content: unknown): TranscriptEntry => ({ kind: 'plan', id: 'plan', entries: [{ content, status: 'pending' } as PlanItem] });
    const entries = (planContent: unknown): TranscriptEntry[] => [
      { kind: 'message', id: 'u1', role: 'user', text: 'Make a plan', streaming: false },
      plan(planContent),
      { kind: 'message', id: 'a1', role: 'assistant', text: 'Here is **the** plan.', streaming: false },
    ];
    const show = (list: TranscriptEntry[]) => (
      <div ref={scroller}>
        <TranscriptList entries={list} sessionId="s1" scroller={scroller} />
      </div>
    );
    view = await render(show(entries({ step: 'one' })));
    const failed = view.container.querySelectorAll('[data-render-failed]');
    expect(failed).toHaveLength(1);
    expect(failed[0].textContent).toContain("can't be shown formatted");
    expect(failed[0].querySelector('pre')?.textContent).toBe('{"step":"one"}');
    expect(view.container.querySelector('[data-role=user]')?.textContent).toBe('Make a plan');
    expect(view.container.querySelector('[data-role=assistant] strong')?.textContent).toBe('the');
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:log|log', expect.objectContaining({ level: 5, message: expect.stringMatching(/^Couldn't render a transcript entry: /) }));
    // The entry changes: it stays as text, with its new text.
    await act(async () => view!.root.render(show(entries({ step: 'two' }))));
    expect(view.container.querySelector('[data-render-failed] pre')?.textContent).toBe('{"step":"two"}');
  });
});
