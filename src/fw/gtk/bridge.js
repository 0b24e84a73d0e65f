// The bridge script: runs in the isolated script world of the top document of
// every view that has the bridge. Page code cannot see this world's globals,
// builtins or message handler; it shares only the DOM with it.
//
// It takes the calls that the page-side interface dispatches on the top
// document ("corvane-ipc:call", detail [id, command, args] as JSON text),
// checks their shape, stamps them with the token that the native side handed
// this document after its load committed, and posts them to the native
// handler. Answers and events go back as JSON text in CustomEvents on the same
// document. A sub-frame has no bridge script, and a cross-origin frame cannot
// dispatch events on the top document, so frames never reach the handler.
(() => {
  "use strict";
  if (window !== window.top) return;
  const handler = window.webkit && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const doc = document;
  const kMaxQueued = 1000;

  // The token may arrive before this script runs; the native side then leaves
  // it in __corvaneToken.
  let token = typeof globalThis.__corvaneToken === "string" ? globalThis.__corvaneToken : null;
  const queued = [];

  function reply(id, text) {
    doc.dispatchEvent(new CustomEvent("corvane-ipc:reply", { detail: JSON.stringify([id, text]) }));
  }

  function send(id, command, args) {
    let sent;
    try {
      sent = handler.postMessage(JSON.stringify({ token, cmd: command, args }));
    } catch (error) {
      // Arguments too deep for this world's stack, for one: the call is still
      // answered, and the other queued calls still go.
      reply(id, "e" + String((error && error.message) || error));
      return;
    }
    sent.then(
      (text) => reply(id, typeof text === "string" ? text : "ethe desktop answered nothing"),
      (error) => reply(id, "e" + String((error && error.message) || error)),
    );
  }

  function isPlainObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  doc.addEventListener("corvane-ipc:call", (e) => {
    if (typeof e.detail !== "string") return;
    let call;
    try {
      call = JSON.parse(e.detail);
    } catch {
      return;
    }
    if (!Array.isArray(call) || call.length !== 3) return;
    const [id, command, args] = call;
    if (!Number.isSafeInteger(id)) return;
    e.preventDefault();
    if (typeof command !== "string" || !isPlainObject(args)) {
      reply(id, "ethe arguments of a command must be an object");
      return;
    }
    // document.domain widens who may touch this DOM; such a page gets no bridge.
    if (doc.domain !== location.hostname) {
      reply(id, "ethe desktop bridge is not available on this page");
      return;
    }
    if (token === null) {
      if (queued.length >= kMaxQueued) {
        reply(id, "ethe desktop bridge is not ready");
        return;
      }
      queued.push([id, command, args]);
      return;
    }
    send(id, command, args);
  });

  // A document put into the back-forward cache gets a new token when it is
  // shown again; until then its calls wait rather than carry the old one.
  window.addEventListener("pagehide", (e) => {
    if (e.target === doc) token = null;
  });

  globalThis.__corvaneBridge = Object.freeze({
    accept(value) {
      token = value;
      for (const [id, command, args] of queued.splice(0)) send(id, command, args);
    },
    deliver(event, payload) {
      doc.dispatchEvent(
        new CustomEvent("corvane-ipc:event", { detail: JSON.stringify([event, payload]) }),
      );
    },
  });
})();
