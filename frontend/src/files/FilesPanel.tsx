/** Stand-in for the file tree of the open repository. */
export function FilesPanel() {
  return (
    <div className="flex flex-1 items-center justify-center px-6 text-center text-body text-ink-muted">
      The file tree isn't available in this build yet.
    </div>
  );
}
