// The messaging stand-in: listens for the desktop's commands first, then
// reports ready and shows the queued commands and every later event. Its
// buttons post messages the way the real site does (desktop_notify) and keep
// the unread counts (desktop_set_unread); opening a chat reads it.
import { bridge, showFacts } from "/shared/desktop.js";

const status = document.getElementById("status");
const received = document.getElementById("received");
const facts = document.getElementById("facts");
const openChat = document.getElementById("open-chat");
const unreadText = document.getElementById("unread");

const people = ["Ann", "Bo", "Cy"];
const unread = new Map(); // conversation id -> unread count
let sent = 0;

function show(kind, value) {
  const item = document.createElement("li");
  item.dataset.kind = kind;
  item.textContent = `${kind}: ${JSON.stringify(value)}`;
  received.append(item);
  document.title = `Messaging (${received.children.length} received)`;
}

async function reportUnread(ipc) {
  const perChat = Object.fromEntries(unread);
  const count = [...unread.values()].reduce((a, b) => a + b, 0);
  unreadText.textContent = String(count);
  await ipc.invoke("desktop_set_unread", { count, perChat });
}

async function post(ipc, message) {
  await ipc.invoke("desktop_notify", message);
  if (message.conversationId) {
    unread.set(message.conversationId, (unread.get(message.conversationId) ?? 0) + 1);
  }
  await reportUnread(ipc);
}

function newMessage() {
  sent += 1;
  const who = people[sent % people.length];
  return {
    title: who,
    body: `Message ${sent} from ${who}`,
    conversationId: `chat-${who.toLowerCase()}`,
    messageId: `m-${Date.now().toString(36)}-${sent}`,
  };
}

// Sequential desktop_notify calls, each timed from the call to its answer
// (which comes after the desktop handed the toast to the notification server).
async function burst(ipc, count) {
  const times = [];
  for (let i = 0; i < count; i += 1) {
    const started = performance.now();
    await ipc.invoke("desktop_notify", {
      title: "Burst",
      body: `message ${i}`,
      conversationId: "burst",
      messageId: `burst-${Date.now().toString(36)}-${i}`,
    });
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(3);
  return `burst ${count}: p50 ${at(0.5)} ms, p99 ${at(0.99)} ms`;
}

async function command(ipc, detail) {
  if (detail?.type === "open-chat") {
    openChat.textContent = String(detail.conversationId);
    unread.delete(String(detail.conversationId));
    await reportUnread(ipc);
  } else if (detail?.type === "post-message") {
    await post(ipc, detail.message);
  } else if (detail?.type === "post-burst") {
    status.textContent = await burst(ipc, detail.count);
  }
}

function run(ipc, detail) {
  command(ipc, detail).catch((error) => {
    status.textContent = `failed: ${error}`;
  });
}

const ipc = bridge();
window.addEventListener("corvane-desktop", (event) => {
  show("event", event.detail);
  showFacts(facts);
  if (ipc) run(ipc, event.detail);
});
window.addEventListener("popstate", () => showFacts(facts));
showFacts(facts);

// A session cookie, as the real site keeps one; a sign-out must clear it.
document.cookie = "messaging_session=1; path=/; max-age=86400; samesite=lax";

if (!ipc) {
  status.textContent = "not inside Corvane";
} else {
  document.getElementById("new-message").addEventListener("click", () =>
    post(ipc, newMessage()).catch((error) => show("error", String(error))),
  );
  document.getElementById("read-all").addEventListener("click", () => {
    for (const id of unread.keys()) unread.set(id, 0);
    reportUnread(ipc)
      .then(() => unread.clear())
      .catch((error) => show("error", String(error)));
  });
  ipc.invoke("desktop_ready", {}).then(
    (queued) => {
      status.textContent = `ready, ${queued.length} queued`;
      for (const command of queued) {
        show("queued", command);
        run(ipc, command);
      }
    },
    (error) => {
      status.textContent = `desktop_ready refused: ${error}`;
    },
  );
}
