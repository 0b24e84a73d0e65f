// The messaging stand-in: listens for the desktop's commands first, then
// reports ready and shows the queued commands and every later event.
import { bridge, showFacts } from "/shared/desktop.js";

const status = document.getElementById("status");
const received = document.getElementById("received");
const facts = document.getElementById("facts");

function show(kind, value) {
  const item = document.createElement("li");
  item.dataset.kind = kind;
  item.textContent = `${kind}: ${JSON.stringify(value)}`;
  received.append(item);
  document.title = `Messaging (${received.children.length} received)`;
}

window.addEventListener("corvane-desktop", (event) => {
  show("event", event.detail);
  showFacts(facts);
});
window.addEventListener("popstate", () => showFacts(facts));
showFacts(facts);

// A session cookie, as the real site keeps one; a sign-out must clear it.
document.cookie = "messaging_session=1; path=/; max-age=86400; samesite=lax";

const ipc = bridge();
if (!ipc) {
  status.textContent = "not inside Corvane";
} else {
  ipc.invoke("desktop_ready", {}).then(
    (queued) => {
      status.textContent = `ready, ${queued.length} queued`;
      for (const command of queued) show("queued", command);
    },
    (error) => {
      status.textContent = `desktop_ready refused: ${error}`;
    },
  );
}
