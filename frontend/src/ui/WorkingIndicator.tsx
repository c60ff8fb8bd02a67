export function WorkingIndicator({ label = 'Working' }: { label?: string }) {
  return (
    <div role="status" aria-live="polite" className="mb-4 flex min-w-0 items-center gap-2 text-[11px] text-ink-muted">
      <span className="relative inline-flex size-2 flex-none">
        <span className="working-dot__ring absolute inset-0 rounded-full bg-accent-soft opacity-60" />
        <span className="relative size-2 rounded-full bg-accent-soft" />
      </span>
      <span className="min-w-0 truncate">{label}…</span>
    </div>
  );
}
