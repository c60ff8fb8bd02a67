import type { PermissionRequestEvent } from '../models/agent';
import { PermissionCard } from './ToolViews';

/**
 * The agent's pending permission question, in its own bar between the transcript and
 * the composer; each new question gets a fresh card.
 */
export function PermissionBar(props: { request: PermissionRequestEvent; cwd: string; onRespond(optionId: string): void }) {
  return (
    <div className="border-t border-hairline px-3 py-2">
      <PermissionCard key={props.request.requestId} request={props.request} cwd={props.cwd} onRespond={props.onRespond} />
    </div>
  );
}
