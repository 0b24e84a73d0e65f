// The media-viewer stand-in: shows its address as the desktop moves it, and
// the DOM events it receives.
import { showFacts } from "/shared/desktop.js";

const facts = document.getElementById("facts");
const received = document.getElementById("received");
// Loaded once per document: a kept page keeps its count when it is hidden.
const loadedAt = new Date().toISOString();
document.getElementById("status").textContent = `loaded at ${loadedAt}`;

window.addEventListener("popstate", () => showFacts(facts));
window.addEventListener("corvane-desktop", (event) => {
  const item = document.createElement("li");
  item.textContent = `event: ${JSON.stringify(event.detail)}`;
  received.append(item);
  showFacts(facts);
});
showFacts(facts);

// An address with "?download=<name>" (loaded, or moved to by the desktop)
// starts a download of that name, as the link on the page does.
function downloadWhenAsked() {
  const wanted = new URLSearchParams(location.search).get("download");
  if (wanted) location.href = `/download?name=${encodeURIComponent(wanted)}`;
}
window.addEventListener("popstate", downloadWhenAsked);
downloadWhenAsked();
