import { useState } from 'react';

import { Button } from '../ui/Button';
import { ChevronDownIcon, ChevronRightIcon } from '../ui/icons';
import { useShortenPaths } from '../workspace/helpers';
import type { PermissionRequestEvent } from '../models/agent';
import type { PlanItem, ToolEntry } from './transcript';

// The agent's tool calls, their diffs, its plan and its permission requests as
// the chat shows them.

export const TOOL_STATUS_LABELS: Record<string, string> = {
  pending: 'waiting',
  in_progress: 'running',
  completed: 'done',
  failed: 'failed',
};

const DOT: Record<string, string> = {
  in_progress: 'bg-brand-400 animate-pulse motion-reduce:animate-none',
  completed: 'bg-positive',
  failed: 'bg-negative',
};

/** The first line of a running tool's title, cut to 48 characters, for the working indicator. */
export function activeToolLabel(title: string): string {
  // Counted in characters, so a cut never splits a surrogate pair.
  return Array.from(title.split('\n')[0]).slice(0, 48).join('');
}

const MAX_DIFF_LINES = 30;

/** The lines of a text: a final line break ends the last line rather than starting an empty one. */
function textLines(text: string): string[] {
  if (text === '') return [];
  return (text.endsWith('\n') ? text.slice(0, -1) : text).split('\n');
}

/** One side of a diff: at most 30 lines, then how many more there are. */
export function diffSide(text: string, prefix: '- ' | '+ '): string[] {
  const lines = textLines(text);
  const shown = lines.slice(0, MAX_DIFF_LINES).map((line) => prefix + line);
  if (lines.length > MAX_DIFF_LINES) shown.push(`${prefix}… ${lines.length - MAX_DIFF_LINES} more lines`);
  return shown;
}

export function DiffPreview({ path, oldText, newText, cwd }: { path: string; oldText?: string | null; newText: string; cwd?: string }) {
  const shorten = useShortenPaths(cwd);
  return (
    <div className="max-h-[12rem] overflow-auto rounded-ui border border-hairline font-mono text-[11px]">
      <div className="border-b border-hairline px-2 py-1 text-ink-soft">{shorten(path)}</div>
      {oldText != null &&
        diffSide(oldText, '- ').map((line, i) => (
          <div key={`o${i}`} className="whitespace-pre bg-negative-wash px-2">
            {line}
          </div>
        ))}
      {diffSide(newText, '+ ').map((line, i) => (
        <div key={`n${i}`} className="whitespace-pre bg-positive-wash px-2">
          {line}
        </div>
      ))}
    </div>
  );
}

interface ContentItem {
  type?: string;
  path?: string;
  oldText?: string | null;
  newText?: string;
  content?: { text?: string };
}

export function ToolCallContent({ content, cwd }: { content: unknown[]; cwd?: string }) {
  return (
    <div className="flex flex-col gap-1">
      {(content as ContentItem[]).map((item, i) => {
        if (item?.type === 'diff' && typeof item.path === 'string') {
          return <DiffPreview key={i} path={item.path} oldText={item.oldText} newText={item.newText ?? ''} cwd={cwd} />;
        }
        if (item?.type === 'content' && item.content?.text) {
          return (
            <div key={i} className="max-h-[8rem] overflow-auto whitespace-pre-wrap break-words font-mono text-[11px] text-ink-soft">
              {item.content.text}
            </div>
          );
        }
        return null;
      })}
    </div>
  );
}

export function ToolCallCard({ entry, cwd }: { entry: ToolEntry; cwd?: string }) {
  const shorten = useShortenPaths(cwd);
  const [open, setOpen] = useState(true);
  const title = shorten(entry.title);
  const hasContent = entry.content.length > 0;
  return (
    <div className="rounded-ui border border-hairline px-2 py-1 text-[12px]" data-status={entry.status}>
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate" title={title}>
          {title}
        </span>
        <span className={`h-1.5 w-1.5 flex-none rounded-full ${DOT[entry.status] ?? 'bg-ink-soft'}`} />
        <span className="text-[11px] text-ink-soft">{TOOL_STATUS_LABELS[entry.status] ?? entry.status}</span>
        {hasContent && (
          <button
            type="button"
            className="toolbar-button"
            title={open ? 'Collapse tool call' : 'Expand tool call'}
            aria-label={open ? 'Collapse tool call' : 'Expand tool call'}
            onClick={() => setOpen(!open)}
          >
            {open ? <ChevronDownIcon size={12} /> : <ChevronRightIcon size={12} />}
          </button>
        )}
      </div>
      {hasContent && open && <ToolCallContent content={entry.content} cwd={cwd} />}
    </div>
  );
}

const PLAN_MARKERS: Record<string, string> = { completed: '✓ ', in_progress: '▸ ' };

export function PlanList({ entries }: { entries: PlanItem[] }) {
  return (
    <ul className="m-0 list-none rounded-ui border border-hairline px-2 py-1 text-[12px]">
      {entries.map((item, i) => (
        <li
          key={i}
          data-status={item.status}
          className={
            item.status === 'completed' ? 'text-ink-soft line-through' : item.status === 'in_progress' ? 'font-medium text-ink-strong' : ''
          }
        >
          <span className={item.status === 'in_progress' ? 'text-brand-400' : undefined}>{PLAN_MARKERS[item.status] ?? '○ '}</span>
          {item.content}
        </li>
      ))}
    </ul>
  );
}

/** Keyed by the request id by its caller, so its fold state starts afresh for each request. */
export function PermissionCard({
  request,
  cwd,
  onRespond,
}: {
  request: PermissionRequestEvent;
  cwd?: string;
  onRespond(optionId: string): void;
}) {
  const shorten = useShortenPaths(cwd);
  const [open, setOpen] = useState(false);
  const { toolCall, options } = request.request;
  const content = Array.isArray(toolCall.content) ? toolCall.content : [];
  return (
    <div
      className="flex flex-col gap-2 border-l-(length:--accent-bar) border-solid border-brand-400 px-2 py-2 text-[12px]"
      data-testid="permission-card"
    >
      <div className="flex items-start gap-2">
        <span className="min-w-0 flex-1 break-words">
          {toolCall.title ? shorten(toolCall.title) : 'Vorel Code wants to make a change.'}
        </span>
        {content.length > 0 && (
          <button
            type="button"
            className="toolbar-button"
            title={open ? 'Collapse details' : 'Expand details'}
            aria-label={open ? 'Collapse details' : 'Expand details'}
            onClick={() => setOpen(!open)}
          >
            {open ? <ChevronDownIcon size={12} /> : <ChevronRightIcon size={12} />}
          </button>
        )}
      </div>
      {open && <ToolCallContent content={content} cwd={cwd} />}
      <div className="flex flex-wrap gap-1">
        {options.map((option) => (
          <Button
            key={option.optionId}
            variant={option.kind.startsWith('allow') ? 'primary' : 'secondary'}
            onClick={() => onRespond(option.optionId)}
          >
            {option.name}
          </Button>
        ))}
      </div>
    </div>
  );
}

/** The slash commands whose "/name" starts with the composer's trimmed text; none unless it starts with "/". */
export function matchingCommands<T extends { name: string }>(commands: T[], composer: string): T[] {
  if (!composer.startsWith('/')) return [];
  const typed = composer.trim();
  return commands.filter((c) => `/${c.name}`.startsWith(typed));
}
