/*
 * Supplies, as one raw string, the JavaScript that connects the page to the native side. invoke
 * posts the command and its arguments as JSON text and settles its promise from the envelope that
 * comes back: an "ok" key resolves, anything else rejects with "err". listen builds on invoke: it
 * registers with the event plugin first, then stores the handler under the id it was given.
 * Emitted batches enter through __emitAll, which hands each pair to that event's handlers. The
 * link and drag-region listeners at the end also go through invoke and ignore a refusal.
 */
#include "framework/bridge_script.h"

namespace framework {

// An entry in pending marks an unsettled call, and whoever deletes it settles the promise, so a
// reply arriving after pagehide is dropped. For a large answer, __large(7, text, true) must run
// before the envelope {"large":7}; the text is then taken out of the map, so an id serves once.
// Both ids must have the same type, as a Map keeps 7 and "7" apart. setHandlers builds a new array
// instead of changing the old one, so a handler that unlistens during delivery does not disturb
// the running loop. The click listener on body runs before the one on window, which skips clicks
// already prevented.
const char* const kBridgeScript = R"JS((() => {
  if (window.__VOREL__ || window.top !== window) return;
  const channel = window.webkit.messageHandlers.vorel;
  const pending = new Set();
  // Large answers arrive (through shared memory) before the reply that names them: a
  // text answer as the text itself, any other as its envelope's JSON text.
  const large = new Map();
  function takeLarge(id, value, isText) { large.set(id, { value: String(value), isText: isText === true }); }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const entry = { reject };
      pending.add(entry);
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        pending.delete(entry);
        reject(String(e && e.message || e));
        return;
      }
      channel.postMessage(message).then((envelope) => {
        if (!pending.delete(entry)) return;
        let parsed;
        try {
          parsed = JSON.parse(envelope);
          if (Object.prototype.hasOwnProperty.call(parsed, 'large')) {
            const shared = large.get(parsed.large);
            large.delete(parsed.large);
            parsed = shared.isText ? { ok: shared.value } : JSON.parse(shared.value);
          }
        } catch (e) { reject('malformed reply'); return; }
        if (Object.prototype.hasOwnProperty.call(parsed, 'ok')) resolve(parsed.ok); else reject(parsed.err);
      }, (e) => {
        if (pending.delete(entry)) reject(String(e && e.message || e));
      });
    });
  }

  // Replies cannot reach a page that is going away; fail its calls instead of leaving them hanging.
  window.addEventListener('pagehide', () => {
    for (const p of pending) p.reject('the page was unloaded');
    pending.clear();
  });

  // Each event's handlers by listener id, and beside them as a list that is made anew
  // whenever a listener comes or goes: a stream delivers thousands of events a second,
  // each to the list as it was when the event came, without copying it.
  const listeners = new Map();
  const handlerLists = new Map();
  function setHandlers(event, m) {
    if (m.size === 0) { listeners.delete(event); handlerLists.delete(event); return; }
    handlerLists.set(event, [...m.values()]);
  }
  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    const m = listeners.get(event);
    m.set(id, handler);
    setHandlers(event, m);
    return async () => {
      const m = listeners.get(event);
      if (m && m.delete(id)) setHandlers(event, m);
      await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }
  function deliver(event, payload) {
    const handlers = handlerLists.get(event);
    if (!handlers) return;
    for (let i = 0; i < handlers.length; i++) {
      try { handlers[i](payload); } catch (e) { console.error(e); }
    }
  }

  // Events come gathered, [name, payload] pairs in the order they were emitted, parsed
  // once for the whole call.
  function deliverAll(batch) {
    const events = JSON.parse(batch);
    for (let i = 0; i < events.length; i++) deliver(events[i][0], events[i][1]);
  }

  Object.defineProperty(window, '__VOREL__', {
    value: Object.freeze({ invoke, listen, __emitAll: deliverAll, __large: takeLarge }),
    writable: false, configurable: false, enumerable: false,
  });

  // Shell link script: a target=_blank link asks the shell plugin, whose open command
  // the page is not granted, so such a link opens nothing.
  const shellSchemes = ['http://', 'https://', 'mailto:', 'tel:'];
  const attachShell = () => document.body && document.body.addEventListener('click', (e) => {
    let el = e.target;
    while (el && el.tagName !== 'A') el = el.parentElement;
    if (!el) return;
    const href = el.href;
    if (href && shellSchemes.some((s) => href.startsWith(s)) && el.target === '_blank') {
      e.preventDefault();
      invoke('plugin:shell|open', { path: href }).catch(() => {});
    }
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attachShell);
  else attachShell();

  // Opener link script: ctrl/shift-click (or target=_blank, unless already handled).
  const openerSchemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof Node && el.nodeName.toUpperCase() === 'A');
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!openerSchemes.includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.toString() }).catch(() => {});
  });

  // Drag regions: a double click toggles maximise; a single press asks to start
  // dragging (not granted to the page, so it is refused).
  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-drag-region') || e.button !== 0) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging', {}).catch(() => {});
  });
})();)JS";

}  // namespace framework
