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
  // Whether script of that window gets the bridge to take anything: its
  // channel handed over on request, or a call dispatched on the document.
  try {
    let channel = false;
    const take = (e) => {
      if (e.relatedTarget) channel = true;
    };
    win.document.addEventListener("corvane-ipc:channel", take);
    win.document.dispatchEvent(new win.Event("corvane-ipc:connect"));
    win.document.removeEventListener("corvane-ipc:channel", take);
    const call = new win.CustomEvent("corvane-ipc:call", {
      detail: JSON.stringify([1, "auth_status", {}]),
      cancelable: true,
    });
    reach.taken = channel || !win.document.dispatchEvent(call);
  } catch (e) {
    reach.taken = "blocked";
  }
  return reach;
};
