"""A stand-in for the local media agent, run the way the program runs the
real one in developer mode (CORVANE_ENGINE_SRC=devworld/agent).

It serves the agent's endpoints on 127.0.0.1 at HALVORIA_ENGINE_PORT, answers
only requests that carry HALVORIA_ENGINE_SECRET in X-Corvane-Engine, shows a
small page in the photos view, and ends when its parent process is gone.

For tests, CORVANE_STANDIN_DIR names a folder where it writes
report-<pid>.json at start (its environment's HALVORIA_ variables, its open
descriptors, its folder) and reads control.json again on every request:

  busy          text: what /api/agent/busy reports as its work; else idle
  total         the stats' total (default 0); stats: any other stats value
  account       the object /api/account/status answers
  exit_at_start an exit code, or "segv", to end with at once
  quit          "exit" (default), "ignore" (answer, stay), "refuse" (503)
  quit_delay_ms how long to wait before ending after a quit request
  mode          "stall" (accept, never answer) or "trickle" (a byte a second)
  page_report   an address the page POSTs what it sees to
  page_dialog   the arguments of a file-open dialog the page asks for once it
                has loaded; it reports the outcome as "agent-dialog"
"""

import hmac
import json
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PORT = int(os.environ["HALVORIA_ENGINE_PORT"])
SECRET = os.environ["HALVORIA_ENGINE_SECRET"]
PARENT = int(os.environ.get("HALVORIA_PARENT_PID", "0"))
STANDIN_DIR = os.environ.get("CORVANE_STANDIN_DIR")
HERE = os.path.dirname(os.path.abspath(__file__))


def open_descriptors():
    # The probe takes the lowest free number, which the listing below then
    # reuses for its own descriptor; anything else beyond 0-2 was inherited.
    probe = os.open("/dev/null", os.O_RDONLY)
    os.close(probe)
    return sorted(int(fd) for fd in os.listdir("/proc/self/fd") if int(fd) != probe)


def control():
    if not STANDIN_DIR:
        return {}
    try:
        with open(os.path.join(STANDIN_DIR, "control.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write_report():
    if not STANDIN_DIR:
        return
    report = {
        "pid": os.getpid(),
        "fds": open_descriptors(),
        "cwd": os.getcwd(),
        "argv": sys.argv,
        "env": [f"{k}={v}" for k, v in os.environ.items() if k.startswith("HALVORIA_")],
        "pythonunbuffered": os.environ.get("PYTHONUNBUFFERED"),
    }
    path = os.path.join(STANDIN_DIR, f"report-{os.getpid()}.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(report, f)
    os.replace(path + ".tmp", path)


def quit_later(delay_ms):
    time.sleep(delay_ms / 1000)
    os._exit(0)


def watch_parent():
    while True:
        if PARENT and os.getppid() != PARENT:
            os._exit(0)
        time.sleep(0.5)


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Media Manager</title>
<style>
  body { margin: 0; font: 16px sans-serif; background: #3a2e8b; color: #fff; }
  main { padding: 24px; }
  #drop { margin-top: 16px; padding: 24px; border: 2px dashed #fff; }
  #drop.over { background: #5a4eab; }
</style></head>
<body><main>
  <h1>Media Manager</h1>
  <p>Photos on this computer, served by the local agent.</p>
  <button id="off">Switch off</button>
  <div id="drop">Drop photos here</div>
  <ul id="dropped"></ul>
</main>
<script>
  const reportTo = %s;
  const report = (name, data) => {
    if (!reportTo) return;
    fetch(reportTo, { method: "POST", mode: "no-cors",
      headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ name, data }) });
  };
  const drop = document.getElementById("drop");
  window.addEventListener("corvane-drag", (e) => {
    drop.classList.toggle("over", !!e.detail.over);
    report("agent-drag", e.detail);
  });
  window.addEventListener("corvane-drop", (e) => {
    drop.classList.remove("over");
    const list = document.getElementById("dropped");
    for (const path of e.detail.paths) {
      const item = document.createElement("li");
      item.textContent = path;
      list.appendChild(item);
    }
    report("agent-drop", e.detail);
  });
  document.getElementById("off").addEventListener("click", () =>
    window.__CORVANE_IPC__.invoke("deactivate_media_manager", {}));
  report("agent-page", { href: location.href, ipc: typeof window.__CORVANE_IPC__ });
  const dialog = %s;
  if (dialog)
    window.__CORVANE_IPC__.invoke("plugin:dialog|open", dialog).then(
      (value) => report("agent-dialog", { ok: true, value }),
      (error) => report("agent-dialog", { ok: false, error: String(error) }));
</script></body></html>
"""


class Agent(BaseHTTPRequestHandler):
    server_version = "halvoria-standin"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def misbehave(self, settings):
        mode = settings.get("mode")
        if mode == "stall":
            time.sleep(3600)
            return True
        if mode == "trickle":
            self.wfile.write(b"HTTP/1.0 200 OK\r\n")
            while True:
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
        return False

    def authorised(self):
        given = self.headers.get("X-Corvane-Engine", "")
        return hmac.compare_digest(given.encode(), SECRET.encode())

    def page_cookie(self):
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "halvoria_engine" and hmac.compare_digest(value.encode(), SECRET.encode()):
                return True
        return False

    def do_GET(self):
        url = urlsplit(self.path)
        settings = control()
        if url.path.startswith("/api/"):
            if not self.authorised():
                return self.answer(403, '{"error":"forbidden"}')
            if self.misbehave(settings):
                return None
            if url.path == "/api/agent/busy":
                work = settings.get("busy")
                return self.answer(200, json.dumps({"busy": isinstance(work, str), "work": work}))
            if url.path == "/api/stats":
                stats = settings.get("stats", {"total": settings.get("total", 0)})
                return self.answer(200, json.dumps(stats))
            if url.path == "/api/account/status":
                account = settings.get("account", {"connected": False})
                return self.answer(200, json.dumps(account))
            return self.answer(404, '{"error":"not found"}')
        if url.path == "/__engine/open":
            query = parse_qs(url.query)
            given = query.get("secret", [""])[0]
            if not hmac.compare_digest(given.encode(), SECRET.encode()):
                return self.answer(403, "forbidden", "text/plain")
            target = query.get("next", ["/"])[0]
            if not target.startswith("/") or target.startswith("//"):
                target = "/"
            cookie = f"halvoria_engine={SECRET}; HttpOnly; SameSite=Strict; Path=/"
            return self.answer(302, "", "text/plain", [("Location", target), ("Set-Cookie", cookie)])
        if url.path == "/":
            if not self.page_cookie():
                return self.answer(403, "forbidden", "text/plain")
            report_to = json.dumps(settings.get("page_report"))
            dialog = json.dumps(settings.get("page_dialog"))
            return self.answer(200, PAGE % (report_to, dialog), "text/html; charset=utf-8")
        if url.path == "/favicon.ico":
            return self.answer(204, "", "text/plain")
        return self.answer(404, "not found", "text/plain")

    def do_POST(self):
        url = urlsplit(self.path)
        settings = control()
        if not self.authorised():
            return self.answer(403, '{"error":"forbidden"}')
        if self.misbehave(settings):
            return None
        if url.path == "/api/agent/quit-engine":
            how = settings.get("quit", "exit")
            if how == "refuse":
                return self.answer(503, '{"error":"busy"}')
            self.answer(200, '{"quitting":true}')
            if how == "exit":
                delay = int(settings.get("quit_delay_ms", 0))
                threading.Thread(target=quit_later, args=(delay,), daemon=True).start()
            return None
        return self.answer(404, '{"error":"not found"}')


def main():
    write_report()
    at_start = control().get("exit_at_start")
    if at_start == "segv":
        signal.signal(signal.SIGSEGV, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGSEGV)
    if isinstance(at_start, int):
        os._exit(at_start)
    threading.Thread(target=watch_parent, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", PORT), Agent)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
