// Injected before the page's own script: a stand-in for the native bridge that answers
// like a signed-in user who is offline, with the Media Manager still off, a zoomed page
// and an update waiting, so the page shows its bar with nearly everything, a notice and
// the Media Manager intro panel. The check emits events through `__fakeEmit` and reads
// the native menus asked for from `__fakePopups`.
(() => {
  const answers = {
    get_settings: { language: "en", theme: null, zoom: { photos: 1.25 } },
    auth_status: {
      signed_in: true,
      checking: false,
      signing_out: false,
      offline: true,
      account: { id: "u1", name: "Ada Lovelace", email: "ada@example.com" },
      error: null,
    },
    update_ready: "2.4.0",
    engine_status: {
      activated: false,
      running: false,
      starting: false,
      total: null,
      owner: null,
      problem: null,
    },
  };
  const calls = [];
  const popups = [];
  const listeners = new Map();
  window.__fakeCalls = calls;
  window.__fakePopups = popups;
  window.__fakeEmit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  try {
    localStorage.setItem("corvane.last-app", "photos");
  } catch {}
  window.__CORVANE_IPC__ = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      return command in answers ? structuredClone(answers[command]) : null;
    },
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    menu: {
      popup: async (items) => {
        popups.push(items);
        return null;
      },
    },
  };
})();
