// The bridge script: runs in the isolated script world of the top document of
// every view that has the bridge. Page code cannot see this world's globals,
// builtins or message handler; it shares only the DOM with it.
//
// It talks to the page-side interface through CustomEvents on an element
// that is in no document, which it hands over at document start, before any
// page script runs: the interface announces itself with "corvane-ipc:connect"
// on the document and takes the element as the related target of a
// "corvane-ipc:channel" event, whichever of the two scripts runs first. It is
// handed over once; page script never holds it, so it can neither listen on
// it nor dispatch into it. The events carry text only:
//   interface -> bridge  "corvane-ipc:call", [id, command] as JSON, a line feed
//                        and the arguments' JSON text; "corvane-ipc:end" when
//                        the page assigned document.domain;
//   bridge -> interface  "corvane-ipc:reply", [0, id, "r" + answer JSON |
//                        "e" + error] or [1, event, payload JSON].
// Each call is stamped with the token that the native side handed this
// document after its load committed and with this document's own address,
// and posted to the native handler as one text: the header line
// [token, address, command] as JSON, a line feed, the arguments' text. Who may
// call what is decided natively.
(() => {
  "use strict";
  if (window !== window.top) return;
  const handler = window.webkit && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const doc = document;
  const kMaxQueued = 1000;
  // The native side's cap, in characters of the whole message.
  const kMaxCallChars = 1 << 20;
  const kTooLarge = "the call is too large (the limit is 1 MiB)";
  const kUnavailable = "the desktop bridge is not available on this page";

  // The token may arrive before this script runs; the native side then leaves
  // it in __corvaneToken.
  let token = typeof globalThis.__corvaneToken === "string" ? globalThis.__corvaneToken : null;
  let ended = false;
  const queued = [];
  const channel = doc.createElement("corvane-channel");

  function post(message) {
    channel.dispatchEvent(new CustomEvent("corvane-ipc:reply", { detail: JSON.stringify(message) }));
  }

  function reply(id, text) {
    post([0, id, text]);
  }

  function send(id, command, argsText) {
    let sent;
    try {
      const head = JSON.stringify([token, location.href, command]);
      if (head.length + 1 + argsText.length > kMaxCallChars) {
        reply(id, "e" + kTooLarge);
        return;
      }
      sent = handler.postMessage(head + "\n" + argsText);
    } catch (error) {
      reply(id, "e" + String((error && error.message) || error));
      return;
    }
    sent.then(
      (text) => reply(id, typeof text === "string" ? text : "ethe desktop answered nothing"),
      (error) => reply(id, "e" + String((error && error.message) || error)),
    );
  }

  // document.domain widens who may touch this DOM: the bridge ends for good.
  function end() {
    ended = true;
    token = null;
    for (const [id] of queued.splice(0)) reply(id, "e" + kUnavailable);
  }

  channel.addEventListener("corvane-ipc:end", end);

  channel.addEventListener("corvane-ipc:call", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    const lineEnd = text.indexOf("\n");
    if (lineEnd < 0 || lineEnd > 4096) return;
    let head;
    try {
      head = JSON.parse(text.slice(0, lineEnd));
    } catch {
      return;
    }
    if (!Array.isArray(head) || head.length !== 2) return;
    const [id, command] = head;
    if (!Number.isSafeInteger(id)) return;
    if (typeof command !== "string") {
      reply(id, "ethe call is malformed");
      return;
    }
    // Before anything reads the arguments.
    if (text.length - lineEnd - 1 + command.length > kMaxCallChars) {
      reply(id, "e" + kTooLarge);
      return;
    }
    if (ended || doc.domain !== location.hostname) {
      reply(id, "e" + kUnavailable);
      return;
    }
    const argsText = text.slice(lineEnd + 1);
    if (token === null) {
      if (queued.length >= kMaxQueued) {
        reply(id, "ethe desktop bridge is not ready");
        return;
      }
      queued.push([id, command, argsText]);
      return;
    }
    send(id, command, argsText);
  });

  let handed = false;
  function handOver() {
    if (handed) return;
    const offer = new FocusEvent("corvane-ipc:channel", { relatedTarget: channel, cancelable: true });
    if (doc.dispatchEvent(offer)) return;
    handed = true;
    doc.removeEventListener("corvane-ipc:connect", handOver);
  }
  doc.addEventListener("corvane-ipc:connect", handOver);
  handOver();

  // A document put into the back-forward cache gets a new token when it is
  // shown again; until then its calls wait rather than carry the old one.
  window.addEventListener("pagehide", (e) => {
    if (e.target === doc) token = null;
  });

  globalThis.__corvaneBridge = Object.freeze({
    accept(value) {
      if (ended) return;
      token = value;
      for (const [id, command, argsText] of queued.splice(0)) send(id, command, argsText);
    },
    deliver(event, payload) {
      if (!ended) post([1, event, payload]);
    },
  });
})();
