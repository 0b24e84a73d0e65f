// The page-side interface `window.__CORVANE_IPC__`, in the main world of the
// top document of every view that has the bridge.
//
// The page cannot reach the native side from here directly: the message
// handler lives in an isolated script world that only the bridge script sees.
// This script and the bridge script share the top document and talk through
// CustomEvents on it, carrying JSON text only:
//   "corvane-ipc:call"  page -> bridge, detail [id, command, args]; the bridge
//                       cancels the event to say that it took the call;
//   "corvane-ipc:reply" bridge -> page, detail [id, "r" + answer JSON | "e" + error];
//   "corvane-ipc:event" bridge -> page, detail [event, payload JSON].
// The bridge stamps each call with its document's token; who may call what is
// decided natively from the view's committed address, never from anything
// said here.
(() => {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "__CORVANE_IPC__"))
    return;
  // Captured now so that page code changing these globals later cannot break
  // the interface.
  const doc = document;
  const Event_ = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listenTo = EventTarget.prototype.addEventListener;
  const report = console.error.bind(console);

  let nextId = 1;
  const pending = new Map();
  const subscriptions = new Map();

  listenTo.call(doc, "corvane-ipc:reply", (e) => {
    if (typeof e.detail !== "string") return;
    let id, text;
    try {
      [id, text] = parse(e.detail);
    } catch {
      return;
    }
    const call = pending.get(id);
    if (!call || typeof text !== "string") return;
    pending.delete(id);
    if (text[0] === "r") {
      let value;
      try {
        value = parse(text.slice(1));
      } catch {
        call.reject("the answer is not valid JSON");
        return;
      }
      call.resolve(value);
    } else {
      call.reject(text.slice(1));
    }
  });

  listenTo.call(doc, "corvane-ipc:event", (e) => {
    if (typeof e.detail !== "string") return;
    let event, payload;
    try {
      const [name, text] = parse(e.detail);
      event = name;
      payload = parse(text);
    } catch {
      return;
    }
    const sub = subscriptions.get(event);
    if (!sub) return;
    for (const entry of [...sub.handlers]) {
      try {
        entry.handler(payload);
      } catch (error) {
        report(error);
      }
    }
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof command !== "string" || command === "") {
        reject("the command must be a non-empty text");
        return;
      }
      const id = nextId++;
      let text;
      try {
        text = stringify([id, command, args === undefined ? {} : args]);
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      const call = new Event_("corvane-ipc:call", { detail: text, cancelable: true });
      if (dispatch.call(doc, call)) {
        pending.delete(id);
        reject("the desktop bridge is not available");
      }
    });
  }

  // Several handlers of one event share one native subscription.
  async function listen(event, handler) {
    if (typeof event !== "string") throw "the event name must be a text";
    if (typeof handler !== "function") throw "the event handler must be a function";
    let sub = subscriptions.get(event);
    if (!sub) {
      sub = { handlers: new Set(), ready: invoke("plugin:event|listen", { event }) };
      subscriptions.set(event, sub);
      const made = sub;
      made.ready.catch(() => {
        if (subscriptions.get(event) === made) subscriptions.delete(event);
      });
    }
    const entry = { handler };
    sub.handlers.add(entry);
    try {
      await sub.ready;
    } catch (error) {
      sub.handlers.delete(entry);
      throw error;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      sub.handlers.delete(entry);
      if (sub.handlers.size === 0 && subscriptions.get(event) === sub) {
        subscriptions.delete(event);
        invoke("plugin:event|unlisten", { event }).catch(() => {});
      }
    };
  }

  // A page shown again from the back-forward cache is a new document to the
  // native side, which has forgotten its subscriptions.
  listenTo.call(window, "pageshow", (e) => {
    if (!e.persisted) return;
    for (const event of subscriptions.keys())
      invoke("plugin:event|listen", { event }).catch(report);
  });

  const menu = Object.freeze({
    popup: (items, x, y) => invoke("plugin:menu|popup", { items, x, y }),
  });

  Object.defineProperty(window, "__CORVANE_IPC__", {
    value: Object.freeze({ invoke, listen, menu }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
