import type { ReactNode } from 'react';

export function AboutPage({ title, subtitle, children }: { title: string; subtitle?: string; children: ReactNode }) {
  return (
    <div className="min-h-0 flex-1 overflow-y-auto bg-surface-950">
      <div className="mx-auto max-w-[640px] px-6 py-10">
        <h1 className="m-0 text-[15px] leading-5 font-semibold tracking-[-0.01em] text-ink-strong">{title}</h1>
        {subtitle && <p className="mt-1 mb-0 text-meta text-ink-muted">{subtitle}</p>}
        <div className="mt-8">{children}</div>
      </div>
    </div>
  );
}
