"""End-to-end harness: a real X server with a window manager, a local HTTPS
dashboard on 127.0.0.1 and the real program built against it.

Settings come from CTest through the environment:
  E2E_PROGRAM      the program built for the local dashboard
  E2E_PORT         the dashboard port compiled into that program
  E2E_CERT/E2E_KEY the certificate the program trusts, and its key
  E2E_OTHER_CERT/E2E_OTHER_KEY  a certificate the program does not trust
"""

import glob
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = os.environ.get("E2E_PROGRAM", "")
PORT = int(os.environ.get("E2E_PORT", "0") or 0)
CERT = os.environ.get("E2E_CERT", "")
KEY = os.environ.get("E2E_KEY", "")
OTHER_CERT = os.environ.get("E2E_OTHER_CERT", "")
OTHER_KEY = os.environ.get("E2E_OTHER_KEY", "")

TITLE = "Tovane"


def wait_for(condition, timeout=30.0, interval=0.05, what="condition"):
    """Polls until condition() returns something truthy; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


# A dashboard page that reports its viewport to the server on load and resize.
DASHBOARD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title>
<script>
function report(kind) {
  fetch('/report', {method: 'POST', body: JSON.stringify({
    kind: kind, path: location.pathname, width: innerWidth, height: innerHeight,
    dpr: devicePixelRatio, history: history.length})});
}
addEventListener('load', function () { report('load'); });
addEventListener('resize', function () { report('resize'); });
</script></head>
<body style="margin:0;background:#fff"><h1>Dashboard</h1></body></html>
"""


def descendants(pid):
    """(PID, name) of every process below `pid`."""
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        ppid = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(stat.split("/")[2]), name))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            todo.append(child)
            found.append((child, name))
    return found


def web_processes(pid):
    """PIDs of the engine's web processes below `pid` only (never another
    program's: a test kills only its own program's children)."""
    return [child for child, name in descendants(pid) if name.startswith("WebKitWebProces")]


def tree_memory(pid):
    """Resident memory in kB of `pid` and every process below it (the
    engine's web and network processes)."""
    total = 0
    for process in [pid] + [child for child, _ in descendants(pid)]:
        try:
            with open(f"/proc/{process}/status") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total


def read_json(path):
    """A JSON file's content, or None while it is missing or half written."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def skip_without_network_namespaces(test):
    """Skips `test` where no network namespace can be made (unshare --net)."""
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        test.skipTest("cannot make a network namespace here (unshare --net: "
                      f"{probe.stderr.strip() or probe.returncode})")


class DashboardServer:
    """HTTPS server on 127.0.0.1 that serves fixture pages and records every
    request and every report a page posts back."""

    def __init__(self, port=None, cert=None, key=None, routes=None):
        self.port = PORT if port is None else port
        self.routes = {"/dashboard": ("text/html", DASHBOARD_PAGE)}
        self.routes.update(routes or {})
        self.requests = []  # (method, path, headers)
        self.reports = []   # decoded JSON bodies posted to /report
        self.tls_failures = 0
        self._lock = threading.Lock()

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert or CERT, key or KEY)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                with server._lock:
                    server.requests.append((self.command, self.path, dict(self.headers)))

            def do_GET(self):
                self._record()
                path = self.path.split("?", 1)[0]
                route = server.routes.get(path)
                if route is None:
                    self._send(404, "text/plain", "not found")
                    return
                if callable(route):  # answers on its own: route(handler)
                    route(self)
                    return
                content_type, body = route[0], route[1]
                extra = route[2] if len(route) > 2 else {}
                self._send(200, content_type, body, extra)

            def do_POST(self):
                self._record()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                try:
                    decoded = json.loads(body or b"null")
                except ValueError:
                    decoded = {"raw": body.decode("utf-8", "replace")}
                with server._lock:
                    server.reports.append(decoded)
                self._send(204, "text/plain", "")

            def _send(self, status, content_type, body, extra=None):
                data = body.encode("utf-8") if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                for name, value in (extra or {}).items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def get_request(self):
                sock, address = self.socket.accept()
                return sock, address

            def finish_request(self, request, client_address):
                try:
                    wrapped = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    with server._lock:
                        server.tls_failures += 1
                    return
                try:
                    super().finish_request(wrapped, client_address)
                finally:
                    wrapped.close()

            def handle_error(self, request, client_address):
                pass

        self._server = Server(("127.0.0.1", self.port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()

    def gets(self, path):
        with self._lock:
            return [r for r in self.requests if r[0] == "GET" and r[1].split("?", 1)[0] == path]

    def reports_of(self, **match):
        with self._lock:
            return [r for r in self.reports
                    if isinstance(r, dict) and all(r.get(k) == v for k, v in match.items())]


class Desktop:
    """Xvfb with openbox on a free display."""

    def __init__(self, width=1920, height=1200):
        self.size = (width, height)
        self.display = None
        self._xvfb = None
        self._wm = None
        self._wm_log = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            # Nothing outlives a start-up that failed half-way.
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        read_fd, write_fd = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        # openbox now and then gives up while it starts on a loaded machine
        # (a reply from the new X server that came too late): started again,
        # a few times, and what it said is kept for the failure's message.
        self._wm_log = tempfile.TemporaryFile()
        starts = 0

        def managed():
            nonlocal starts
            if self._wm is None or (self._wm.poll() is not None and starts < 5):
                starts += 1
                self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                            stdout=subprocess.DEVNULL, stderr=self._wm_log)
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(["xprop", "-root"])

        # Generous: a loaded two-core machine can take a while to start openbox.
        try:
            wait_for(managed, timeout=90, interval=0.1, what="the window manager")
        except AssertionError:
            self._wm_log.seek(0)
            said = self._wm_log.read().decode(errors="replace").strip()
            raise AssertionError(f"timed out waiting for the window manager ({starts} starts); "
                                 f"it said: {said or 'nothing'}") from None

    def __exit__(self, *exc):
        for process in (self._wm, self._xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if self._wm_log is not None:
            self._wm_log.close()

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def x(self, command, check=False):
        # A tool that walks the window tree (xdotool search) fails with
        # BadWindow, and prints nothing, when a window of any program goes
        # away during the walk: an inspector or pop-up closing, a tooltip.
        # Such a walk is asked again; a lasting error is returned as it is.
        # A tool that waits on a window gone meanwhile (import) may wait for
        # ever: it is given up after a while, as having failed.
        for _ in range(20):
            try:
                result = subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=30)
            except subprocess.TimeoutExpired as timed_out:
                result = subprocess.CompletedProcess(command, -1, "", f"gave up after {timed_out.timeout} s")
            if result.returncode == 0 or "BadWindow" not in result.stderr:
                break
        if check and result.returncode != 0:
            raise subprocess.CalledProcessError(result.returncode, command, result.stdout, result.stderr)
        return result.stdout

    def windows(self, name=TITLE):
        """Visible top-level client windows whose title is exactly `name`."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"])
        return [w for w in out.split() if w]

    def managed_windows(self):
        """Every client window the window manager manages, of any program."""
        return [line for line in self.x(["wmctrl", "-l"]).splitlines() if line.strip()]

    def title(self, window):
        return self.x(["xdotool", "getwindowname", window]).strip()

    def geometry(self, window):
        """Client area size in device pixels."""
        out = self.x(["xwininfo", "-id", window])
        width = int(out.split("Width:")[1].split()[0])
        height = int(out.split("Height:")[1].split()[0])
        return width, height

    def wm_state(self, window):
        return self.x(["xprop", "-id", window, "_NET_WM_STATE"])

    def close(self, window):
        """Asks politely, as the title bar's close button does."""
        self.x(["wmctrl", "-i", "-c", window], check=True)


class Program:
    """One copy of a program, with fresh home and XDG folders."""

    def __init__(self, desktop, path=None, args=(), env=None, home=None):
        self.desktop = desktop
        self.path = path or PROGRAM
        self.args = list(args)
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="tovane-e2e-")
        self.extra_env = env or {}
        self.process = None
        self.stderr = ""

    def environment(self):
        env = self.desktop.env() if self.desktop else {
            k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        env.update(self.extra_env)
        return env

    def start(self):
        self._stderr_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen([self.path] + self.args, env=self.environment(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr_file, start_new_session=True)
        return self

    def wait(self, timeout=60):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still runs after {timeout} s; its standard error so far:\n"
                                 f"{self.stderr_so_far()}") from None
        self._stderr_file.seek(0)
        self.stderr = self._stderr_file.read().decode("utf-8", "replace")
        return code

    def stderr_so_far(self):
        """What the program has written to standard error until now."""
        if getattr(self, "_stderr_file", None) is None:
            return self.stderr
        size = os.fstat(self._stderr_file.fileno()).st_size
        return os.pread(self._stderr_file.fileno(), size, 0).decode("utf-8", "replace")

    def _close_stderr(self):
        if getattr(self, "_stderr_file", None) is not None:
            self._stderr_file.close()
            self._stderr_file = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.running():
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def cleanup(self):
        code = self.process.poll() if self.process is not None else None
        if code is not None and code < 0 and getattr(self, "_stderr_file", None) is not None:
            # Ended by a signal nobody here sent: whatever the test says next,
            # this is what the program last wrote.
            print(f"\n{os.path.basename(self.path)} (pid {self.process.pid}) ended by signal {-code}; "
                  f"its standard error:\n{self.stderr_so_far()[-4000:]}", file=sys.stderr)
        self.stop()
        self._close_stderr()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()


class E2ETestCase(unittest.TestCase):
    """A desktop per test case; programs started through self.program() are
    stopped at the end of the test."""

    screen = (1920, 1200)

    def setUp(self):
        if not PROGRAM or not os.path.exists(PROGRAM):
            self.fail("E2E_PROGRAM is not set; run the tests through ctest")
        self.desktop = Desktop(*self.screen).__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)

    def program(self, **kwargs):
        program = Program(self.desktop, **kwargs).start()
        self.addCleanup(program.cleanup)
        return program

    def server(self, **kwargs):
        server = DashboardServer(**kwargs).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def main_window(self, count=1):
        return wait_for(lambda: (lambda w: w if len(w) >= count else None)(self.desktop.windows()),
                        what=f"{count} window(s) titled {TITLE}")
