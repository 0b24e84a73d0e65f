// The page-side interface `window.__CORVANE_IPC__`, in the main world of the
// top document of every view that has the bridge.
//
// The page cannot reach the native side from here directly: the message
// handler lives in an isolated script world that only the bridge script sees.
// The bridge hands this script an element that is in no document at
// document start, before any page script runs, and the two talk through
// events on it (see the bridge script for them); page script never holds
// that element, so it can neither dispatch answers and events into it nor
// listen to them. Who may call what is decided natively from the
// view's committed address, never from anything said here.
//
// Page script can change the globals and prototypes of this world at any
// time, so everything used after installation is captured now: no
// destructuring, iterators, array writes, Map or Promise methods at call
// time, and lists are kept in objects without a prototype.
(() => {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, "__CORVANE_IPC__"))
    return;
  const doc = document;
  const call = Function.prototype.call;
  const bind = Function.prototype.bind;
  const uncurry = (f) => bind.call(call, f);
  const getDescriptor = Object.getOwnPropertyDescriptor;
  const getter = (proto, name) => uncurry(getDescriptor(proto, name).get);
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const keys = Object.keys;
  const getPrototypeOf = Object.getPrototypeOf;
  const hasOwn = uncurry(Object.prototype.hasOwnProperty);
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const isArray = Array.isArray;
  const Promise_ = Promise;
  const Event_ = Event;
  const CustomEvent_ = CustomEvent;
  const DOMException_ = DOMException;
  const String_ = String;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const slice = uncurry(String.prototype.slice);
  const apply = Reflect.apply;
  const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  const listenTo = uncurry(EventTarget.prototype.addEventListener);
  const stopListening = uncurry(EventTarget.prototype.removeEventListener);
  const preventDefault = uncurry(Event.prototype.preventDefault);
  const relatedTargetOf = getter(FocusEvent.prototype, "relatedTarget");
  const detailOf = getter(CustomEvent.prototype, "detail");
  const persistedOf = getter(PageTransitionEvent.prototype, "persisted");
  const domain = getDescriptor(Document.prototype, "domain");
  const consoleError = console.error;
  const console_ = console;
  const report = (error) => apply(consoleError, console_, [error]);
  const noop = () => {};

  // The bridge script's cap, checked here too so an oversized call is not
  // even copied across.
  const kMaxCallChars = 1 << 20;
  const kTooLarge = "the call is too large (the limit is 1 MiB)";
  const kUnavailable = "the desktop bridge is not available";

  let channel = null;
  let ended = false;
  let nextId = 1;
  let nextKey = 1;
  const pending = create(null);
  const subscriptions = create(null);

  function answer(id, text) {
    const entry = pending[id];
    if (entry === undefined || typeof text !== "string") return;
    delete pending[id];
    if (text[0] !== "r") {
      entry.fail(slice(text, 1));
      return;
    }
    let value;
    try {
      value = parse(slice(text, 1));
    } catch {
      entry.fail("the answer is not valid JSON");
      return;
    }
    entry.ok(value);
  }

  function deliver(event, text) {
    if (typeof event !== "string" || typeof text !== "string") return;
    const sub = subscriptions[event];
    if (sub === undefined) return;
    let payload;
    try {
      payload = parse(text);
    } catch {
      return;
    }
    // The handlers as they are now: one that unlistens another still runs it.
    const ids = keys(sub.handlers);
    const handlers = create(null);
    for (let i = 0; i < ids.length; i++) handlers[i] = sub.handlers[ids[i]];
    for (let i = 0; i < ids.length; i++) {
      try {
        handlers[i](payload);
      } catch (error) {
        report(error);
      }
    }
  }

  function onReply(e) {
    const text = detailOf(e);
    if (typeof text !== "string") return;
    let message;
    try {
      message = parse(text);
    } catch {
      return;
    }
    if (!isArray(message)) return;
    if (message[0] === 0) answer(message[1], message[2]);
    else if (message[0] === 1) deliver(message[1], message[2]);
  }

  // The channel element, from the bridge script; taken once.
  function onChannel(e) {
    const target = relatedTargetOf(e);
    if (channel !== null || target === null) return;
    channel = target;
    preventDefault(e);
    stopListening(doc, "corvane-ipc:channel", onChannel);
    listenTo(channel, "corvane-ipc:reply", onReply);
  }
  listenTo(doc, "corvane-ipc:channel", onChannel);
  dispatch(doc, new Event_("corvane-ipc:connect"));

  // Sends one call; `ok` gets the answer's value, `fail` the error text.
  function send(command, argsText, ok, fail) {
    if (ended || channel === null) {
      fail(ended ? kUnavailable + " on this page" : kUnavailable);
      return;
    }
    if (command.length + argsText.length > kMaxCallChars) {
      fail(kTooLarge);
      return;
    }
    const id = nextId++;
    pending[id] = { ok, fail };
    // Written by hand: stringify would look up a toJSON of the page's.
    const detail = "[" + id + "," + stringify(command) + "]\n" + argsText;
    dispatch(channel, new CustomEvent_("corvane-ipc:call", { detail }));
  }

  // Settling a promise with an object looks up its "then"; one that page
  // script planted on the prototypes would receive the answer in place of the
  // caller.
  function thenPlanted(value) {
    if (value === null || typeof value !== "object") return false;
    const proto = getPrototypeOf(value);
    if (proto === ArrayPrototype) {
      if (hasOwn(ArrayPrototype, "then") || getPrototypeOf(ArrayPrototype) !== ObjectPrototype)
        return true;
    } else if (proto !== ObjectPrototype) {
      return true;
    }
    return hasOwn(ObjectPrototype, "then");
  }

  function invoke(command, args) {
    return new Promise_((resolve, reject) => {
      if (typeof command !== "string" || command === "") {
        reject("the command must be a non-empty text");
        return;
      }
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(String_(error));
        return;
      }
      if (typeof text !== "string") {
        reject("the arguments of a command must be an object");
        return;
      }
      const ok = (value) => {
        if (thenPlanted(value)) reject("the page has changed the prototypes that answers use");
        else resolve(value);
      };
      send(command, text, ok, reject);
    });
  }

  function eventArgs(event) {
    return '{"event":' + stringify(event) + "}";
  }

  // Several handlers of one event share one native subscription.
  function listen(event, handler) {
    return new Promise_((resolve, reject) => {
      if (typeof event !== "string") {
        reject("the event name must be a text");
        return;
      }
      if (typeof handler !== "function") {
        reject("the event handler must be a function");
        return;
      }
      let sub = subscriptions[event];
      if (sub === undefined) {
        const made = { handlers: create(null), count: 0, ready: false, waiting: create(null) };
        sub = made;
        subscriptions[event] = made;
        const settle = (error) => {
          const ids = keys(made.waiting);
          const waiting = made.waiting;
          made.waiting = create(null);
          for (let i = 0; i < ids.length; i++) waiting[ids[i]](error);
        };
        send(
          "plugin:event|listen",
          eventArgs(event),
          () => {
            made.ready = true;
            settle(null);
          },
          (error) => {
            if (subscriptions[event] === made) delete subscriptions[event];
            settle(error);
          },
        );
      }
      const key = nextKey++;
      sub.handlers[key] = handler;
      sub.count++;
      let active = true;
      const unlisten = () => {
        if (!active) return;
        active = false;
        delete sub.handlers[key];
        sub.count--;
        if (sub.count === 0 && subscriptions[event] === sub) {
          delete subscriptions[event];
          send("plugin:event|unlisten", eventArgs(event), noop, noop);
        }
      };
      const done = (error) => {
        if (error === null) {
          resolve(unlisten);
          return;
        }
        active = false;
        delete sub.handlers[key];
        sub.count--;
        reject(error);
      };
      if (sub.ready) done(null);
      else sub.waiting[key] = done;
    });
  }

  // A page shown again from the back-forward cache is a new document to the
  // native side, which has forgotten its subscriptions.
  listenTo(window, "pageshow", (e) => {
    if (!persistedOf(e)) return;
    const events = keys(subscriptions);
    for (let i = 0; i < events.length; i++)
      send("plugin:event|listen", eventArgs(events[i]), noop, report);
  });

  // document.domain would open this page's DOM, and with it this interface,
  // to frames of other ports of the same host. Assigning it is refused and
  // ends the bridge for this document.
  function refuseDomain() {
    if (!ended) {
      ended = true;
      if (channel !== null) dispatch(channel, new Event_("corvane-ipc:end"));
    }
    throw new DOMException_("document.domain cannot be set in this page", "SecurityError");
  }
  const readDomain = domain.get;
  const writeDomain = domain.set;
  defineProperty(Document.prototype, "domain", {
    configurable: false,
    enumerable: domain.enumerable,
    get() {
      return apply(readDomain, this, []);
    },
    set(value) {
      if (this === doc) refuseDomain();
      apply(writeDomain, this, [value]);
    },
  });
  defineProperty(doc, "domain", {
    configurable: false,
    enumerable: domain.enumerable,
    get() {
      return apply(readDomain, this, []);
    },
    set: refuseDomain,
  });

  const menu = freeze({
    popup: (items, x, y) => invoke("plugin:menu|popup", { items, x, y }),
  });

  defineProperty(window, "__CORVANE_IPC__", {
    value: freeze({ invoke, listen, menu }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
