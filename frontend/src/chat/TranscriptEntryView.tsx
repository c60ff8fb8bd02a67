import { memo } from 'react';

import { EndpointNotice } from './EndpointNotice';
import { MarkdownView } from './MarkdownView';
import { PlanList, ToolCallCard } from './ToolViews';
import type { MessageEntry, ThoughtEntry, TranscriptEntry } from './transcript';

function ChatMessage({ entry }: { entry: MessageEntry }) {
  if (entry.role === 'user') {
    return (
      <div className="ml-auto max-w-[85%] whitespace-pre-wrap break-words rounded-ui bg-white/6 px-2 py-1 text-[12px]" data-role="user">
        {entry.text}
      </div>
    );
  }
  return (
    <div className="w-full" data-role="assistant">
      <MarkdownView text={entry.text} source={entry} />
      {entry.streaming && <span className="ml-0.5 inline-block h-[1em] w-[2px] animate-caret bg-brand-400 align-text-bottom motion-reduce:animate-none" data-caret aria-hidden="true" />}
    </div>
  );
}

function ThoughtBlock({ entry }: { entry: ThoughtEntry }) {
  return (
    <details className="text-[11px] text-ink-soft">
      <summary className="cursor-pointer select-none">Thinking</summary>
      <div className="ml-1 border-l border-hairline pl-2">
        <MarkdownView text={entry.text} compact source={entry} />
      </div>
    </details>
  );
}

/** One transcript entry as the chat shows it; rendered again only when the entry changes. */
export const TranscriptEntryView = memo(function TranscriptEntryView({ entry, cwd }: { entry: TranscriptEntry; cwd?: string }) {
  switch (entry.kind) {
    case 'message':
      return <ChatMessage entry={entry} />;
    case 'thought':
      return <ThoughtBlock entry={entry} />;
    case 'tool':
      return <ToolCallCard entry={entry} cwd={cwd} />;
    case 'plan':
      return <PlanList entries={entry.entries} />;
    case 'notice':
      return <EndpointNotice text={entry.text} className="mb-2" />;
  }
});
