/** Stand-in for the Changes panel (commit box, branches and history). */
export function ChangesPanel() {
  return (
    <div className="flex flex-1 items-center justify-center px-6 text-center text-body text-ink-muted">
      Changes aren't available in this build yet.
    </div>
  );
}
