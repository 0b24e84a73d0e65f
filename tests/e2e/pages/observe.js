// Put into a devworld page by the test server: reports what the page shows
// (status line, received list, facts) and its viewport, each time any of it
// changes. `doc` tells one document from the next, so a reload shows.
(() => {
  const site = document.currentScript.dataset.site;
  const doc = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  let seq = 0;
  let last = "";
  const look = () => {
    const seen = {
      doc,
      status: text("#status"),
      received: [...document.querySelectorAll("#received li")].map((li) => li.textContent),
      desktop: text("#fact-desktop"),
      language: text("#fact-language"),
      width: innerWidth,
      height: innerHeight,
      visibility: document.visibilityState,
    };
    const key = JSON.stringify(seen);
    if (key === last) return;
    last = key;
    report(site, { ...seen, seq: ++seq });
  };
  new MutationObserver(look).observe(document.documentElement, {
    subtree: true,
    childList: true,
    characterData: true,
  });
  for (const event of ["load", "resize"]) window.addEventListener(event, look);
  document.addEventListener("visibilitychange", look);
  // A zoom change need not fire resize at once; look again now and then.
  setInterval(look, 200);
})();
