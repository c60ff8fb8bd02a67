import type { ReactNode } from 'react';

// The blocks every settings-like screen is made of: sections with a small
// uppercase title, rounded groups, and label/control rows.

export function SettingsSection({ title, children }: { title: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h2 className="m-0 text-[11px] font-semibold uppercase tracking-[0.08em] text-gray-500">{title}</h2>
      {children}
    </section>
  );
}

export function SettingsGroup({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={
        'overflow-hidden rounded-sheet border border-white/6 bg-surface-700 divide-y divide-white/6' +
        (className ? ` ${className}` : '')
      }
    >
      {children}
    </div>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  control?: ReactNode;
  description?: ReactNode;
}

export function SettingsRow({ label, control, description }: SettingsRowProps) {
  return (
    <div className="px-3 py-[10px]">
      <div className="flex min-h-7 items-center justify-between gap-3">
        <div className="min-w-0 text-[12px] font-medium text-gray-200">{label}</div>
        {control != null && <div className="flex flex-none items-center">{control}</div>}
      </div>
      {description != null && <div className="mt-1 text-[11px] leading-relaxed text-gray-500">{description}</div>}
    </div>
  );
}
