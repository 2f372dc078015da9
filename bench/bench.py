"""Start-up, memory and idle-CPU benchmark of the program, side by side with a
bare WebKitGTK web view (with the engine's web process sandbox off, and on:
"bare+sandbox"; and the floor: the sandbox and the engine tuning the program
applies on this machine, the view configured as the program runs it) and
Chromium in app mode, against a local HTTPS dashboard on 127.0.0.1. The
program always runs its web process in the sandbox.

Every candidate starts fresh (its own empty HOME and XDG folders) in one Xvfb
desktop with openbox; the candidates take turns (A B C A B C ...) so that a
busy machine slows all of them alike. One run of one candidate:

  start ─ window mapped ─ first GET /dashboard ─ page load event ─ settle
        ─ memory ─ idle ─ CPU
        ─ (first run) 1,000 navigations into the dashboard and back, memory
          sampled every 50 ─ settle ─ memory again
        ─ (program) web process killed ─ dashboard load event again

The long run gives the slope of the tree's memory over the navigations after
the first 200, when the engine's caches have filled (a least-squares line
through the samples).

Usage: bench/run.sh (builds everything, then calls this script), or
  python3 bench/bench.py --program P --bare B --cert C --key K --port N [--quick]
"""

import argparse
import base64
import ctypes
import hashlib
import http.server
import json
import os
import platform
import select
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def log(message):
    print(message, file=sys.stderr, flush=True)


# ── the dashboard fixture ───────────────────────────────────────────────────

# Both pages report their load event; the dashboard then waits for the
# benchmark's word (a held /tour request) before it walks into its items and
# back, reporting every `mark` navigations so that memory can be sampled along
# it. The walk keeps its place in sessionStorage, so it works whether the
# engine restores the dashboard from its back-forward cache or loads it again.
PAGE_SCRIPT = """
function report(kind, extra) {
  fetch('/report', {method: 'POST', keepalive: true,
                    body: JSON.stringify(Object.assign({kind: kind, path: location.pathname}, extra || {}))});
}
function later(step) { requestAnimationFrame(function () { setTimeout(step, 150); }); }
"""

DASHBOARD_SCRIPT = """
function nextStep() {
  var done = +sessionStorage.getItem('tour-done'), total = +sessionStorage.getItem('tour-total');
  if (done < total) {
    if (done % +sessionStorage.getItem('tour-mark') === 0) report('tour-mark', {done: done});
    sessionStorage.setItem('tour-done', done + 1);
    later(function () { location.href = '/dashboard/item/' + done; });
  } else {
    sessionStorage.removeItem('tour-total');
    report('tour-done', {navigations: total});
  }
}
addEventListener('pageshow', function () {
  if (sessionStorage.getItem('tour-total') !== null) { nextStep(); return; }
  report('load');
  fetch('/tour').then(function (r) { return r.json(); }).then(function (tour) {
    if (tour.navigations > 0) {
      sessionStorage.setItem('tour-total', tour.navigations);
      sessionStorage.setItem('tour-mark', tour.mark);
      sessionStorage.setItem('tour-done', 0);
      nextStep();
    }
  });
});
"""

ITEM_SCRIPT = """
addEventListener('pageshow', function () { later(function () { history.back(); }); });
"""


def _rows(count, seed):
    rows = []
    for i in range(count):
        value = (i * 7919 + seed * 104729) % 10000
        rows.append(f"<tr><td>{seed}-{i:04d}</td><td>Project {i % 17}</td>"
                    f"<td>{value / 100:.2f}</td><td>{'open' if value % 3 else 'closed'}</td></tr>")
    return "".join(rows)


def _chart(seed):
    points = " ".join(f"{x * 10},{100 - ((x * 37 + seed * 11) % 90)}" for x in range(61))
    return (f'<svg width="600" height="110" viewBox="0 0 600 110">'
            f'<polyline fill="none" stroke="#2a6" stroke-width="2" points="{points}"/></svg>')


STYLE = """<style>
body{margin:0;font:14px sans-serif;color:#223;background:#f6f7f9}
header{background:#234;color:#fff;padding:12px 24px;font-size:18px}
main{padding:16px 24px}
table{border-collapse:collapse;width:100%;background:#fff}
td{border-bottom:1px solid #dde;padding:4px 8px}
a{color:#25a}
</style>"""


def page(title, script, body):
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>{title}</title>{STYLE}'
            f"<script>{PAGE_SCRIPT}{script}</script></head>"
            f"<body><header>{title}</header><main>{body}</main></body></html>")


def dashboard_page():
    links = " ".join(f'<a href="/dashboard/item/{i}">item {i}</a>' for i in range(30))
    return page("Dashboard", DASHBOARD_SCRIPT,
                f"<nav>{links}</nav>{_chart(0)}<table>{_rows(200, 0)}</table>")


def item_page(number):
    return page(f"Item {number}", ITEM_SCRIPT,
                f'<p><a href="/dashboard">back</a></p>{_chart(number + 1)}<table>{_rows(120, number + 1)}</table>')


class Dashboard:
    """HTTPS server on 127.0.0.1 that serves the fixture and notes, on the
    benchmark's clock, when each request and each page report arrived."""

    def __init__(self, port, cert, key):
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._events = []  # (monotonic time, kind, detail)
        self._tour = None  # (threading.Event, [navigations]) of the current run
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        dashboard = dashboard_page().encode()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                server._note("GET", path)
                if path == "/dashboard":
                    self._send(200, "text/html; charset=utf-8", dashboard)
                elif path.startswith("/dashboard/item/") and path.rsplit("/", 1)[1].isdigit():
                    self._send(200, "text/html; charset=utf-8", item_page(int(path.rsplit("/", 1)[1])).encode())
                elif path == "/tour":
                    self._send(200, "application/json", json.dumps(server._await_tour()).encode())
                else:
                    self._send(404, "text/plain", b"not found")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                try:
                    report = json.loads(body or b"null")
                except ValueError:
                    report = None
                if isinstance(report, dict):
                    server._note("report", report.get("kind"))
                self._send(204, "text/plain", b"")

            def _send(self, status, content_type, data):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                # A dashboard's HTML is revalidated on every visit.
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                self.wfile.write(data)

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def finish_request(self, request, client_address):
                try:
                    wrapped = tls.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                server._note("tls", "done")
                super().finish_request(wrapped, client_address)

            def handle_error(self, request, client_address):
                pass

        self._server = Server(("127.0.0.1", port), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def close(self):
        self.new_run()
        self._server.shutdown()
        self._server.server_close()

    def _note(self, kind, detail):
        with self._lock:
            self._events.append((time.monotonic(), kind, detail))
            self._changed.notify_all()

    def _await_tour(self):
        with self._lock:
            tour = self._tour
        if tour is None:
            return {"navigations": 0, "mark": 1}
        tour[0].wait(600)
        return {"navigations": tour[1][0], "mark": tour[1][1]}

    def new_run(self):
        """Forgets what was seen and lets a held /tour request of the last run go."""
        with self._lock:
            if self._tour is not None:
                self._tour[0].set()
            self._tour = (threading.Event(), [0, 1])
            self._events = []

    def start_tour(self, navigations, mark):
        with self._lock:
            event, tour = self._tour
        tour[0], tour[1] = navigations, mark
        event.set()

    def wait(self, kind, detail, timeout, count=1):
        """Time of the count-th (kind, detail) event, or None after timeout."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                seen = [t for t, k, d in self._events if k == kind and d == detail]
                if len(seen) >= count:
                    return seen[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)


# ── the desktop ─────────────────────────────────────────────────────────────

class Desktop:
    """Xvfb with openbox on a free display, and a session bus as every
    desktop has one (without it GTK and the engine try to start one each time
    and wait for it)."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                ["xprop", "-root"], env=dict(os.environ, DISPLAY=self.display),
                capture_output=True, text=True).stdout:
            if time.monotonic() > deadline:
                raise RuntimeError("openbox did not start")
            time.sleep(0.1)
        read_fd, write_fd = os.pipe()
        self._bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
                                     pass_fds=(write_fd,), env=dict(os.environ, DISPLAY=self.display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.bus = pipe.readline().strip()
        if not self.bus:
            raise RuntimeError("dbus-daemon did not start")

    def environment(self, home):
        """A candidate's environment: this desktop, and its own empty folders under home."""
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus, HOME=home,
                   XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                   XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def close(self):
        for process in (self._bus, self._wm, self._xvfb):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class MapWatch:
    """Notes when a top-level window is mapped on the desktop (the window
    manager's frame or the client itself), as the X server reports it, on
    `clock`."""

    def __init__(self, display, clock=time.monotonic):
        self._clock = clock
        self._x = ctypes.CDLL("libX11.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self._x.XPending.argtypes = [ctypes.c_void_p]
        self._x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self._x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._display = self._x.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError("cannot open the display")
        SUBSTRUCTURE_NOTIFY = 1 << 19
        self._x.XSelectInput(self._display, self._x.XDefaultRootWindow(self._display), SUBSTRUCTURE_NOTIFY)
        self._x.XFlush(self._display)
        self.maps = []
        self._stop = False
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True
        self._thread.join()
        self._x.XCloseDisplay(self._display)

    def _loop(self):
        MAP_NOTIFY = 19
        event = ctypes.create_string_buffer(256)
        fd = self._x.XConnectionNumber(self._display)
        while not self._stop:
            select.select([fd], [], [], 0.05)
            while self._x.XPending(self._display):
                self._x.XNextEvent(self._display, event)
                if ctypes.c_int.from_buffer(event).value == MAP_NOTIFY:
                    self.maps.append(self._clock())

    def reset(self):
        self.maps = []

    def first_after(self, start):
        return next((t for t in list(self.maps) if t >= start), None)


# ── processes ───────────────────────────────────────────────────────────────

def process_table():
    """pid -> (ppid, session, utime + stime in ticks) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        table[int(name)] = (int(fields[1]), int(fields[3]), int(fields[11]) + int(fields[12]))
    return table


def process_tree(root):
    """Every process the candidate started: its descendants and everything
    left in its session (it was started as a session leader)."""
    table = process_table()
    tree = {pid for pid, (_, session, _) in table.items() if session == root}
    if root in table:
        tree.add(root)
    grew = True
    while grew:
        children = {pid for pid, (ppid, _, _) in table.items() if ppid in tree} - tree
        tree |= children
        grew = bool(children)
    return {pid: table[pid][2] for pid in tree}


def tree_memory(root):
    """(Pss kB, Rss kB, process count) summed over the process tree."""
    pss = rss = count = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        pss += int(fields["Pss"].split()[0])
        rss += int(fields["Rss"].split()[0])
        count += 1
    return pss, rss, count


def engine_sharers(root):
    """Processes outside the tree that map the engine's library: each one
    takes a share of its pages' Pss away from the tree's figure."""
    tree = set(process_tree(root))
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in tree:
            continue
        try:
            with open(f"/proc/{entry}/maps") as f:
                if "libwebkit2gtk-4.1" in f.read():
                    count += 1
        except OSError:
            continue
    return count


def machine_busy(seconds=1.0):
    """Share of all cores busy over the next `seconds`, from /proc/stat."""
    def sample():
        with open("/proc/stat") as f:
            values = [int(v) for v in f.readline().split()[1:]]
        return sum(values), values[3] + values[4]
    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 1.0 - (idle1 - idle0) / max(1, total1 - total0)


def wait_for_quiet(threshold, patience):
    """Waits until the machine has been quiet for two seconds in a row, or
    until `patience` seconds have passed; returns the last busy share seen."""
    deadline = time.monotonic() + patience
    quiet = 0
    while True:
        busy = machine_busy()
        quiet = quiet + 1 if busy < threshold else 0
        if quiet >= 2 or time.monotonic() > deadline:
            return busy


def stop_tree(process):
    tree = process_tree(process.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in tree:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        time.sleep(0.5)
        tree = process_tree(process.pid) if process.poll() is None else {
            pid for pid in tree if os.path.exists(f"/proc/{pid}")}
        if not tree:
            break
    if process.poll() is None:
        process.wait()


# ── candidates ──────────────────────────────────────────────────────────────

def spki_pin(cert):
    """base64 SHA-256 of the certificate's public key, as Chromium takes it."""
    public_key = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                                capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public_key,
                         capture_output=True, check=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def candidates(options, url):
    found = [("program", lambda home: [options.program])]
    for variant in options.variant:
        name, path = variant.split("=", 1)
        found.append((name, lambda home, path=path: [path]))
    found.append(("bare", lambda home: [options.bare, url, options.cert]))
    found.append(("bare+sandbox", lambda home: [options.bare, "--sandbox", url, options.cert]))
    found.append(("floor", lambda home: [options.bare, "--sandbox", "--tuned", url, options.cert]))
    if options.chromium and os.path.exists(options.chromium):
        pin = spki_pin(options.cert)

        def chromium(home):
            command = [options.chromium, f"--app={url}", f"--user-data-dir={os.path.join(home, 'chromium')}",
                       "--window-size=1280,800", f"--ignore-certificate-errors-spki-list={pin}",
                       "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--disable-quic"]
            if os.geteuid() == 0:
                command.append("--no-sandbox")
            return command
        found.append(("chromium", chromium))
    return found


# Candidates that reload the page when its web process dies.
RECOVERING = ("program",)


def web_processes(root):
    """The engine's web processes in a candidate's process tree."""
    found = []
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


def least_squares_slope(points):
    mean_x = statistics.fmean(x for x, _ in points)
    mean_y = statistics.fmean(y for _, y in points)
    spread = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread if spread else 0.0


def long_run_memory(process, dashboard, options, result):
    """Walks the dashboard, sampling the tree's memory every options.mark
    navigations; adds the figures to result. Returns an error, or None."""
    dashboard.start_tour(options.navigations, options.mark)
    samples = []
    for mark in range(options.navigations // options.mark):
        if dashboard.wait("report", "tour-mark", 30 + 5 * options.mark, count=mark + 1) is None:
            return "the navigations did not finish"
        pss, rss, _ = tree_memory(process.pid)
        samples.append((mark * options.mark, pss, rss))
    if dashboard.wait("report", "tour-done", 30 + 5 * options.navigations) is None:
        return "the navigations did not finish"
    time.sleep(options.settle)
    result["pss_tour"], result["rss_tour"], _ = tree_memory(process.pid)
    samples.append((options.navigations, result["pss_tour"], result["rss_tour"]))
    late = [s for s in samples if s[0] >= options.flat_after]
    if len(late) >= 2:
        result["slope"] = least_squares_slope([(n, pss) for n, pss, _ in late])
        result["slope_rss"] = least_squares_slope([(n, rss) for n, _, rss in late])
    return None


def thread_switches(root):
    """(process name, thread name) -> context switches so far, per thread of
    the tree: each one is a wake-up of that thread (voluntary: it slept and
    was woken; involuntary: it was preempted while busy)."""
    found = {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                process_name = f.read().strip()
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    thread_name = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    fields = dict(line.split(":", 1) for line in f if ":" in line)
            except OSError:
                continue
            switches = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
            found[(pid, tid, process_name, thread_name)] = switches
    return found


def wakeup_sources(before, after, seconds):
    """Wake-ups per second by (process, thread) name, busiest first."""
    rates = {}
    for key, count in after.items():
        name = f"{key[2]}/{key[3]}"
        rates[name] = rates.get(name, 0.0) + (count - before.get(key, 0)) / seconds
    return sorted(((rate, name) for name, rate in rates.items() if rate > 0), reverse=True)


def start_candidate(command_for, home, env, dashboard, watch, result, prefix):
    """Starts the candidate and waits for the dashboard; notes the times to
    its window's mapping, the first request and the load event under
    `prefix`. Returns the process (which the caller stops), and whether the
    dashboard loaded."""
    watch.reset()
    start = time.monotonic()
    process = subprocess.Popen(command_for(home), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    first_get = dashboard.wait("GET", "/dashboard", 60)
    loaded = dashboard.wait("report", "load", 60)
    if first_get is None or loaded is None:
        result["error"] = f"the dashboard did not load ({prefix or 'cold'} start)"
        return process, False
    result[prefix + "first_get"] = (first_get - start) * 1000
    mapped = watch.first_after(start)
    if mapped is not None:
        result[prefix + "mapped"] = (mapped - start) * 1000
    result[prefix + "load"] = (loaded - start) * 1000
    return process, True


def warm_up(command_for, desktop, dashboard, watch, options):
    home = tempfile.mkdtemp(prefix="tovane-bench-warm-up-")
    try:
        dashboard.new_run()
        wait_for_quiet(options.quiet, options.patience)
        process, _ = start_candidate(command_for, home, desktop.environment(home), dashboard, watch, {}, "")
        stop_tree(process)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run_once(name, command_for, desktop, dashboard, watch, options, long_run):
    home = tempfile.mkdtemp(prefix=f"tovane-bench-{name}-")
    env = desktop.environment(home)
    dashboard.new_run()
    result = {"busy": wait_for_quiet(options.quiet, options.patience)}
    try:
        process, loaded = start_candidate(command_for, home, env, dashboard, watch, result, "")
        try:
            if not loaded:
                return result
            time.sleep(options.settle)
            result["sharers"] = engine_sharers(process.pid)
            pss, result["rss"], result["processes"] = tree_memory(process.pid)
            # Another program mapping the engine takes a share of its pages
            # off the tree's Pss: such a figure is not the candidate's own.
            # (Rss counts every page whole, whoever else maps it.)
            if result["sharers"] == 0 and engine_sharers(process.pid) == 0:
                result["pss"] = pss

            before, switches_before, t0 = process_tree(process.pid), thread_switches(process.pid), time.monotonic()
            time.sleep(options.idle)
            after, switches_after, t1 = process_tree(process.pid), thread_switches(process.pid), time.monotonic()
            ticks = sum(used - before.get(pid, 0) for pid, used in after.items())
            result["cpu"] = 100.0 * ticks / CLOCK_TICKS / (t1 - t0)
            sources = wakeup_sources(switches_before, switches_after, t1 - t0)
            result["wakeups"] = sum(rate for rate, _ in sources)
            result["sources"] = sources

            if long_run:
                error = long_run_memory(process, dashboard, options, result)
                if error:
                    result["error"] = error
                    return result
            if name in RECOVERING:
                # Counted afresh: the reloaded dashboard reports its load again.
                dashboard.new_run()
                web = web_processes(process.pid)
                if not web:
                    result["error"] = "no web process to kill"
                    return result
                killed = time.monotonic()
                for pid in web:  # the page's, and a spare the engine may keep
                    os.kill(pid, signal.SIGKILL)
                again = dashboard.wait("report", "load", 60)
                if again is None:
                    result["error"] = "the dashboard did not load again after the web process died"
                    return result
                result["recovery"] = (again - killed) * 1000
        finally:
            stop_tree(process)

        # Warm: the same folders again, with the website data and cache the
        # first start left, as every start after the first one.
        dashboard.new_run()
        result["busy_warm"] = wait_for_quiet(options.quiet, options.patience)
        process, _ = start_candidate(command_for, home, env, dashboard, watch, result, "warm_")
        stop_tree(process)
        return result
    finally:
        shutil.rmtree(home, ignore_errors=True)


# ── report ──────────────────────────────────────────────────────────────────

def stripped_size(path):
    with tempfile.TemporaryDirectory() as scratch:
        target = os.path.join(scratch, "stripped")
        subprocess.run(["strip", "-o", target, path], check=True)
        return os.path.getsize(target)


def version_of(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "?"


def machine_description():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) // 1024
    webkit = version_of(["dpkg-query", "-W", "-f", "${Version}", "libwebkit2gtk-4.1-0"])
    return (f"{socket.gethostname()}: {model}, {os.cpu_count()} cores, {memory} MB, "
            f"Linux {platform.release()}, WebKitGTK {webkit}")


METRICS = [
    # key, label, unit, format
    ("mapped", "start → window mapped (X map event)", "ms", "{:.0f}"),
    ("first_get", "start → first GET /dashboard", "ms", "{:.0f}"),
    ("load", "start → dashboard load event", "ms", "{:.0f}"),
    ("warm_mapped", "warm start → window mapped", "ms", "{:.0f}"),
    ("warm_first_get", "warm start → first GET /dashboard", "ms", "{:.0f}"),
    ("warm_load", "warm start → dashboard load event", "ms", "{:.0f}"),
    ("pss", "tree Pss {settle} s after load", "MB", "{:.1f}"),
    ("rss", "tree Rss {settle} s after load", "MB", "{:.1f}"),
    ("processes", "processes in the tree", "", "{:.0f}"),
    ("cpu", "idle CPU over the next {idle} s", "% core", "{:.2f}"),
    ("wakeups", "wake-ups over the same {idle} s (per s)", "", "{:.2f}"),
    ("recovery", "web process killed → load event again", "ms", "{:.0f}"),
    ("pss_tour", "tree Pss after {navigations} navigations", "MB", "{:.1f}"),
    ("rss_tour", "tree Rss after {navigations} navigations", "MB", "{:.1f}"),
    ("slope", "Pss slope after {flat_after} navigations", "kB/nav", "{:+.1f}"),
    ("slope_rss", "Rss slope after {flat_after} navigations", "kB/nav", "{:+.1f}"),
]
MEGABYTE_KEYS = ("pss", "rss", "pss_tour", "rss_tour")
NO_RATIO_KEYS = ("slope", "slope_rss", "processes", "recovery")

# The program's goals, each against another candidate of the same run:
# (key, label, other candidate, "ratio" (≤ limit × its median) or "plus"
# (≤ its median + limit), limit, unit of a difference).
GOALS = [
    ("mapped", "window mapped", "bare+sandbox", "ratio", 0.5, ""),
    ("load", "cold start → load event", "floor", "ratio", 1.0, ""),
    ("warm_load", "warm start → load event", "floor", "ratio", 1.0, ""),
    ("pss", "tree Pss", "floor", "plus", 5.0, "MB"),
    ("rss", "tree Rss", "floor", "plus", 5.0, "MB"),
    ("wakeups", "idle wake-ups", "floor", "plus", 0.2, "/s"),
]


def values_of(results, name, key):
    scale = 1 / 1024 if key in MEGABYTE_KEYS else 1
    return [r[key] * scale for r in results.get(name, []) if key in r]


def paired(results, first, other, key):
    """(first, other) of the runs where both have the figure: interleaved
    runs of the same round, which the same load on the machine slowed alike."""
    scale = 1 / 1024 if key in MEGABYTE_KEYS else 1
    return [(a[key] * scale, b[key] * scale) for a, b in zip(results.get(first, []), results.get(other, []))
            if key in a and key in b]


def print_table(results, names, options):
    # Ratios of medians: the program to the floor (its goals), to the bare
    # view with the sandbox, and to Chromium; the floor to the bare view
    # with the sandbox (what the tuning does alone).
    ratios = [("program", "floor"), ("program", "bare+sandbox"), ("floor", "bare+sandbox"), ("program", "chromium")]
    ratios = [r for r in ratios if r[0] in names and r[1] in names]
    header = ["figure (median [min–max])"] + names + [f"{a}/{b}" for a, b in ratios]
    rows = []
    for key, label, unit, fmt in METRICS:
        label = label.format(settle=f"{options.settle:g}", idle=f"{options.idle:g}",
                             navigations=options.navigations, flat_after=options.flat_after)
        label = f"{label} ({unit})" if unit else label
        row = [label]
        medians = {}
        for name in names:
            v = values_of(results, name, key)
            if not v:
                row.append("–")
                continue
            medians[name] = statistics.median(v)
            row.append(f"{fmt.format(medians[name])} [{fmt.format(min(v))}–{fmt.format(max(v))}]")
        if len(row) == 1 + sum(1 for c in row[1:] if c == "–"):
            continue  # a figure no candidate has in this run
        for first, other in ratios:
            if key in NO_RATIO_KEYS or not medians.get(other) or first not in medians:
                row.append("")
                continue
            row.append(f"{medians[first] / medians[other]:.2f}")
        rows.append(row)
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda cells: "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()
    print(line(header))
    print(line(["-" * w for w in widths]))
    for row in rows:
        print(line(row))


def print_goals(results, names):
    """Each goal: the program's median against the other candidate's, and the
    spread of the same comparison run by run."""
    if "program" not in names:
        return
    print("goals (the program against the candidate named; medians, [min–max] of the runs paired in turn):")
    for key, label, other, kind, limit, unit in GOALS:
        if other not in names:
            continue
        pairs = paired(results, "program", other, key)
        if not pairs:
            print(f"  {label}: no figure" + (" (not reported: another process mapped the engine)"
                                              if key == "pss" else ""))
            continue
        ours = statistics.median(a for a, _ in pairs)
        theirs = statistics.median(b for _, b in pairs)
        if kind == "ratio":
            figure, each = ours / theirs, [a / b for a, b in pairs if b]
            text = f"{figure:.2f} × {other} [{min(each):.2f}–{max(each):.2f}] (goal ≤ {limit:g} ×)"
        else:
            figure, each = ours - theirs, [a - b for a, b in pairs]
            text = (f"{other} {figure:+.2f} {unit} [{min(each):+.2f}–{max(each):+.2f}] "
                    f"(goal ≤ {other} + {limit:g} {unit})")
        print(f"  {label}: {text}: {'met' if figure <= limit else 'NOT met'}")
    runs = [r for r in results["program"] if "recovery" in r and "load" in r]
    if runs:
        recovery = statistics.median(r["recovery"] for r in runs)
        cold = statistics.median(r["load"] for r in runs)
        each = [r["recovery"] / r["load"] for r in runs]
        print(f"  web process killed → load event again: {recovery / cold:.2f} × the program's cold start "
              f"[{min(each):.2f}–{max(each):.2f}] (goal ≤ 0.5 ×): {'met' if recovery / cold <= 0.5 else 'NOT met'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="the program built for the local dashboard")
    parser.add_argument("--product", help="the product executable whose stripped size is reported")
    parser.add_argument("--bare", required=True, help="the bare web view program")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program to run alongside, such as one before a change")
    parser.add_argument("--chromium", default="/usr/bin/chromium", help="Chromium, or '' to leave it out")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True, help="the port compiled into the program")
    parser.add_argument("--only", default="", metavar="A,B",
                        help="run only these candidates (for a quick look while working; the table's figures "
                             "come from all of them)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=10, help="seconds from load to the memory figure")
    parser.add_argument("--idle", type=float, default=60,
                        help="seconds over which idle CPU and wake-ups are taken (the engine's one collection of "
                             "start-up garbage falls 11–25 s after load in every candidate: a shorter window "
                             "catches it in some and not others)")
    parser.add_argument("--navigations", type=int, default=1000, help="length of the long run")
    parser.add_argument("--flat-after", type=int, default=200,
                        help="navigations after which the memory slope is taken")
    parser.add_argument("--mark", type=int, default=50, help="navigations between memory samples")
    parser.add_argument("--warm-up", type=int, default=1,
                        help="unmeasured starts of each candidate before the first run")
    parser.add_argument("--long-runs", type=int, default=1, help="runs per candidate that include the long run")
    parser.add_argument("--quiet", type=float, default=0.25,
                        help="machine busy share under which a run may start")
    parser.add_argument("--patience", type=float, default=30, help="longest wait for a quiet machine, s")
    parser.add_argument("--quick", action="store_true",
                        help="one run, short waits, three navigations: a smoke run that checks the benchmark works")
    options = parser.parse_args()
    if options.quick:
        options.runs, options.settle, options.idle, options.patience, options.warm_up = 1, 1, 1, 0, 0
        options.navigations, options.mark, options.flat_after = 4, 2, 2

    url = f"https://127.0.0.1:{options.port}/dashboard"
    chosen = candidates(options, url)
    if options.only:
        chosen = [c for c in chosen if c[0] in options.only.split(",")]
    names = [name for name, _ in chosen]
    results = {name: [] for name in names}
    failures = []
    dashboard = Dashboard(options.port, options.cert, options.key)
    desktop = Desktop()
    watch = MapWatch(desktop.display)
    loads = []
    try:
        # Not measured: the first start after a build reads files the build
        # has just written or the system has let go; whoever came first paid
        # for all of them.
        for name, command_for in chosen:
            for _ in range(options.warm_up):
                warm_up(command_for, desktop, dashboard, watch, options)
        for run in range(options.runs):
            # Each run in a different order: no candidate always follows the
            # same one (whose pages it would find in memory, or not).
            turn = run % len(chosen)
            for name, command_for in chosen[turn:] + chosen[:turn]:
                loads.append(os.getloadavg()[0])
                result = run_once(name, command_for, desktop, dashboard, watch, options, run < options.long_runs)
                log(f"run {run + 1}/{options.runs} {name}: " +
                    ", ".join(f"{k}={v:.1f}" if isinstance(v, float) else f"{k}={v}"
                              for k, v in result.items() if k != "sources"))
                if "error" in result:
                    failures.append(f"{name}, run {run + 1}: {result['error']}")
                results[name].append(result)
    finally:
        watch.close()
        desktop.close()
        dashboard.close()

    print(f"machine: {machine_description()}")
    if "chromium" in names:
        print(f"chromium: {version_of([options.chromium, '--version'])}")
    busy = [r[key] * 100 for name in names for r in results[name] for key in ("busy", "busy_warm") if key in r]
    print(f"runs: {options.runs} per candidate, interleaved, the order turned by one each run, after "
          f"{options.warm_up} unmeasured start(s) of each; settle {options.settle:g} s, idle {options.idle:g} s; "
          f"long run ({options.navigations} navigations, memory every {options.mark}, slope after "
          f"{options.flat_after}) in the first "
          f"{options.long_runs}; web process killed once per run ({', '.join(RECOVERING)})")
    print(f"noise: other load on the machine just before each run {min(busy):.0f}–{max(busy):.0f} % "
          f"(median {statistics.median(busy):.0f} %) of all cores; "
          f"1-min load average {min(loads):.2f}–{max(loads):.2f}")
    print("memory: Pss splits each shared page among all processes mapping it, including other programs "
          "on the machine; Rss counts it whole in each process of the tree")
    sharers = [r["sharers"] for name in names for r in results[name] if "sharers" in r]
    if sharers and max(sharers) > 0:
        refused = sum(1 for name in names for r in results[name] if r.get("sharers") and "pss" not in r)
        print(f"PSS NOT REPORTED for {refused} runs: {min(sharers)}–{max(sharers)} other processes mapped the "
              "engine's library while memory was read (their share would have been taken off the figure; "
              "Rss, which counts shared pages whole, is reported)")
    print()
    print_table(results, names, options)
    print()
    print_goals(results, names)
    print()
    print("wake-ups per second at idle by process/thread (median over the runs; those above 0.1/s):")
    for name in names:
        rates = {}
        for r in results[name]:
            for rate, source in r.get("sources", []):
                rates.setdefault(source, []).append(rate)
        runs = max(1, len([r for r in results[name] if "sources" in r]))
        shown = sorted(((statistics.median(v + [0.0] * (runs - len(v))), source) for source, v in rates.items()),
                       reverse=True)
        print(f"  {name}: " + ", ".join(f"{source} {rate:.1f}" for rate, source in shown if rate > 0.1))
    print()
    product = options.product or options.program
    print(f"stripped executable: {stripped_size(product) / 1024:.0f} kB ({os.path.basename(product)}, goal ≤ 1024 kB); "
          f"bare web view {stripped_size(options.bare) / 1024:.0f} kB")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
