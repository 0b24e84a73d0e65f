// What a module page sees of the desktop program: the markers of its start-up
// script and the page's own address. Shared by the devworld sites.
export function bridge() {
  const ipc = window.__CORVANE_IPC__;
  return ipc && typeof ipc.invoke === "function" ? ipc : null;
}

export function showFacts(list) {
  const facts = {
    desktop: String(window.__CORVANE_DESKTOP__ === true),
    language: window.__CORVANE_LANGUAGE__ ?? "(none)",
    path: location.pathname + location.search + location.hash,
    bridge: bridge() ? "yes" : "no",
  };
  list.replaceChildren();
  for (const [name, value] of Object.entries(facts)) {
    const dt = document.createElement("dt");
    dt.textContent = name;
    const dd = document.createElement("dd");
    dd.id = `fact-${name}`;
    dd.textContent = value;
    list.append(dt, dd);
  }
}
