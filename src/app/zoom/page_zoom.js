(function () {
  // Time of the last request that went out, for the 120 ms debounce.
  var last = 0;

  function zoom(step) {
    var now = Date.now();
    // A reset is never dropped: it is the way out of any zoom.
    if (step !== 0 && now - last < 120) return;
    last = now;
    var ipc = window.__CORVANE_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") return;
    try {
      var answer = ipc.invoke("page_zoom", { step: step });
      if (answer && typeof answer.catch === "function") answer.catch(function () {});
    } catch (e) {}
  }

  // Capture phase, so the page's own handlers never see the zoom keys.
  window.addEventListener(
    "keydown",
    function (event) {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      var step;
      if (event.key === "+" || event.key === "=") step = 1;
      else if (event.key === "-") step = -1;
      else if (event.key === "0") step = 0;
      else return;
      event.preventDefault();
      event.stopPropagation();
      zoom(step);
    },
    true
  );

  // Not passive, or the browser's own zoom could not be cancelled. A touchpad
  // pinch arrives as Ctrl with the wheel; pages that zoom their own content
  // set __CORVANE_OWN_ZOOM__ to keep it.
  window.addEventListener(
    "wheel",
    function (event) {
      if (!event.ctrlKey || window.__CORVANE_OWN_ZOOM__) return;
      event.preventDefault();
      zoom(event.deltaY < 0 ? 1 : -1);
    },
    { capture: true, passive: false }
  );
})();
