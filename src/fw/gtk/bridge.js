// The bridge script: runs in the isolated script world of the top document of
// every view that has the bridge. Page code cannot see this world's globals,
// builtins or message handler; it shares only the DOM with it.
//
// It talks to the page-side interface over a MessageChannel whose one end it
// hands over at document start, before any page script runs: the interface
// announces itself with "corvane-ipc:connect" on the document and takes the
// port from a "corvane-ipc:port" event, whichever of the two scripts runs
// first. The port is handed over once; page script that asks later gets
// nothing, and no page script can post into either end.
//
// Over the port:
//   interface -> bridge  [id, command, argument JSON text], or ["end"] when the
//                        page assigned document.domain;
//   bridge -> interface  [0, id, "r" + answer JSON | "e" + error]
//                        [1, event, payload JSON].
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
  const channel = new MessageChannel();
  const port = channel.port1;

  function reply(id, text) {
    port.postMessage([0, id, text]);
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

  port.onmessage = (e) => {
    const call = e.data;
    if (!Array.isArray(call)) return;
    if (call.length === 1 && call[0] === "end") return end();
    if (call.length !== 3) return;
    const [id, command, argsText] = call;
    if (!Number.isSafeInteger(id)) return;
    if (typeof command !== "string" || typeof argsText !== "string") {
      reply(id, "ethe call is malformed");
      return;
    }
    // Before anything reads the text.
    if (command.length + argsText.length > kMaxCallChars) {
      reply(id, "e" + kTooLarge);
      return;
    }
    if (ended || doc.domain !== location.hostname) {
      reply(id, "e" + kUnavailable);
      return;
    }
    if (token === null) {
      if (queued.length >= kMaxQueued) {
        reply(id, "ethe desktop bridge is not ready");
        return;
      }
      queued.push([id, command, argsText]);
      return;
    }
    send(id, command, argsText);
  };

  let handed = false;
  function handOver() {
    if (handed) return;
    const offer = new MessageEvent("corvane-ipc:port", { ports: [channel.port2], cancelable: true });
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
      if (!ended) port.postMessage([1, event, payload]);
    },
  });
})();
