// Test pages report what they saw to the server that served them (by origin:
// a page address with user information cannot be fetched relative to).
window.report = (name, data) =>
  fetch(location.origin + "/report", {
    method: "POST",
    mode: "no-cors",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify({ name, data }),
  });

// Runs a call and keeps its outcome as data.
window.outcome = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : String(error) };
  }
};

window.sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What a frame or page can reach of the bridge on its own.
window.bridgeReach = (win) => {
  const reach = { ipc: typeof win.__CORVANE_IPC__ };
  try {
    reach.handler = typeof (win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.corvane);
  } catch (e) {
    reach.handler = "blocked";
  }
  try {
    const call = new win.CustomEvent("corvane-ipc:call", {
      detail: JSON.stringify([1, "auth_status", {}]),
      cancelable: true,
    });
    reach.taken = !win.document.dispatchEvent(call);
  } catch (e) {
    reach.taken = "blocked";
  }
  return reach;
};
