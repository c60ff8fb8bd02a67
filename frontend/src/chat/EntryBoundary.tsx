import { Component, type ReactNode } from 'react';

import { logError } from '../api/log';
import type { TranscriptEntry } from './transcript';

/** What an entry says, as plain text: a message's or thought's text, a tool's title and output, a plan's items. */
export function entryText(entry: TranscriptEntry): string {
  switch (entry.kind) {
    case 'message':
    case 'thought':
    case 'notice':
      return entry.text;
    case 'plan':
      return entry.entries.map(({ content }) => (typeof content === 'string' ? content : JSON.stringify(content))).join('\n');
    case 'tool': {
      const parts = [entry.title];
      for (const item of entry.content as { type?: string; path?: unknown; newText?: unknown; content?: { text?: unknown } }[]) {
        if (item?.type === 'diff') parts.push(String(item.path), String(item.newText ?? ''));
        else if (typeof item?.content?.text === 'string') parts.push(item.content.text);
      }
      return parts.join('\n');
    }
  }
}

/**
 * One transcript entry that fails to render (a reply the renderer cannot take) shows
 * its text as it is, under a short notice, and the rest of the window stays: one
 * stored reply must not blank the window on every start that reopens its session.
 * The entry stays shown so for as long as it is on screen.
 */
export class EntryBoundary extends Component<{ entry: TranscriptEntry; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    logError(`Couldn't render a transcript entry: ${error instanceof Error ? error.message : String(error)}`);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="w-full text-[12px]" data-render-failed>
        <p className="my-1 text-[11px] text-ink-soft">This part of the conversation can&apos;t be shown formatted; here is its text.</p>
        <pre className="m-0 whitespace-pre-wrap break-words font-mono text-[11px]">{entryText(this.props.entry)}</pre>
      </div>
    );
  }
}
