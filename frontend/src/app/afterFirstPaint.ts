/**
 * Runs `start` once the page has drawn its first frame, so the window shows the
 * page's background before the application's script takes the web process's
 * thread (tens of milliseconds, several times that on a busy machine). A hidden
 * page draws no frames: there `start` runs at once, and a timer runs it should
 * no frame come. `start` runs exactly once.
 */
export function afterFirstPaint(start: () => void, fallbackMs = 200): void {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    start();
  };
  if (document.visibilityState === 'hidden') {
    once();
    return;
  }
  // The frame's callbacks run before it is drawn; a task queued from them runs after.
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, fallbackMs);
}
