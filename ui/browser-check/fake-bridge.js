// Injected before the page's own script: a stand-in for the native bridge that answers
// like a signed-in user with the Media Manager still off, so the page shows its bar,
// a notice and the Media Manager intro panel.
(() => {
  const answers = {
    get_settings: { language: "en", theme: null, zoom: {} },
    auth_status: {
      signed_in: true,
      checking: false,
      signing_out: false,
      offline: false,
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
  window.__fakeCalls = calls;
  try {
    localStorage.setItem("corvane.last-app", "photos");
  } catch {}
  window.__CORVANE_IPC__ = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      return command in answers ? structuredClone(answers[command]) : null;
    },
    listen: async () => () => {},
    menu: { popup: async () => null },
  };
})();
