/** Stand-in for the publish flow of the Deploy item. */
export function PublishPanel() {
  return (
    <div className="flex flex-1 items-center justify-center px-6 text-center text-body text-ink-muted">
      Publishing isn't available in this build yet.
    </div>
  );
}
