import type { ReactNode } from 'react';

import { ErrorIcon } from './icons';

export interface ErrorAlertProps {
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
  className?: string;
  /** "status" for a notice the page keeps up to date on its own, announced politely. */
  role?: 'alert' | 'status';
}

export function ErrorAlert({ title, children, action, className, role = 'alert' }: ErrorAlertProps) {
  return (
    <div
      role={role}
      className={
        'flex items-start gap-2 rounded-ui border-l-(length:--accent-bar) border-solid border-negative ' +
        'bg-negative-wash px-[10px] py-2 text-[11px] leading-[15px]' +
        (className ? ` ${className}` : '')
      }
    >
      <ErrorIcon size={12} className="mt-[1.5px] flex-none text-negative" />
      <div className="flex min-w-0 flex-col">
        {title != null && <div className="font-medium text-negative">{title}</div>}
        {children != null && (
          <div className="whitespace-pre-wrap break-words text-ink-soft [overflow-wrap:anywhere]">{children}</div>
        )}
        {action != null && <div className="mt-1">{action}</div>}
      </div>
    </div>
  );
}
