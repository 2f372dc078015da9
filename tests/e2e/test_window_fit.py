"""The window on screen and while its page can't be used, in the real
program: it fits a scaled screen, comes back as it was, says it is
connecting while the first page is slow, names a page that stops answering,
and its failure page tells an unanswering service from an offline computer.
The shell's own widgets are read as a screen reader reads them."""

import json
import os
import subprocess
import threading
import time
import unittest

from accessibility import AccessibilityBus
from harness import DASHBOARD_PAGE, PORT, wait_for
from test_recovery import RecoveryCase

APP = "com.tovane.desktop"
HUNG = "The page isn't responding"


def frame_of(desktop, window):
    """The window's content rectangle on the screen, in device pixels."""
    out = desktop.x(["xwininfo", "-id", window])

    def field(name):
        return int(out.split(name + ":")[1].split()[0])
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


class WindowCase(RecoveryCase):

    def with_bus(self):
        bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        return bus

    def press(self, bus, name):
        button = wait_for(lambda: bus.find(APP, "push button", name=name, page_may_hang=True),
                          what=f"the {name} button")
        x, y = button["x"] + button["width"] // 2, button["y"] + button["height"] // 2
        self.desktop.x(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


class ScaledScreen(WindowCase):

    def test_window_lies_inside_a_scaled_screen(self):
        self.server()
        self.program(env={"GDK_SCALE": "2"})
        window = self.main_window()[0]

        def inside():
            x, y, w, h = frame_of(self.desktop, window)
            return x >= 0 and y >= 0 and x + w <= 1920 and y + h <= 1200 and (x, y, w, h)
        wait_for(inside, timeout=30, what="the window inside the 1920x1200 screen")
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", self.desktop.wm_state(window))


class KeptState(WindowCase):

    def record(self, program):
        try:
            with open(os.path.join(program.home, "data", APP, "windows.json")) as f:
                return json.load(f).get("main")
        except (OSError, ValueError):
            return None

    def close_and_restart(self, program, env):
        self.desktop.close(self.desktop.windows()[0])
        self.assertEqual(program.wait(60), 0, program.stderr)
        program = self.program(home=program.home, env=env)
        return program, self.main_window()[0]

    def test_size_and_maximised_state_come_back_and_a_damaged_record_is_set_aside(self):
        self.server()
        bus = self.with_bus()
        program = self.program(env=bus.env())
        window = self.main_window()[0]
        wait_for(lambda: self.desktop.geometry(window) == (1280, 800), what="the first start's 1280x800")
        self.desktop.x(["xdotool", "windowsize", window, "1100", "700"], check=True)
        wait_for(lambda: self.desktop.geometry(window) == (1100, 700), what="the new size")

        program, window = self.close_and_restart(program, bus.env())
        wait_for(lambda: self.desktop.geometry(window) == (1100, 700), what="the size kept from the last run")
        self.assertNotIn("MAXIMIZED", self.desktop.wm_state(window))

        self.desktop.x(["wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"], check=True)
        wait_for(lambda: (self.record(program) or {}).get("maximized"), what="maximised in the record")
        program, window = self.close_and_restart(program, bus.env())
        wait_for(lambda: "MAXIMIZED_VERT" in self.desktop.wm_state(window), what="maximised after a restart")
        # Unmaximised, it has the size it had before.
        self.desktop.x(["wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"], check=True)
        wait_for(lambda: self.desktop.geometry(window) == (1100, 700), what="the kept size under the maximised one")

        self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)
        record = os.path.join(program.home, "data", APP, "windows.json")
        with open(record, "w") as f:
            f.write("{not json")
        self.program(home=program.home, env=bus.env())
        window = self.main_window()[0]
        wait_for(lambda: bus.find(APP, "label", contains="windows.json.damaged"), timeout=60,
                 what="the notice that the window record was set aside")
        wait_for(lambda: self.desktop.geometry(window) == (1280, 800), what="the defaults after a damaged record")
        with open(record + ".damaged") as f:
            self.assertEqual(f.read(), "{not json")


class SecondCopy(WindowCase):

    def test_a_second_copy_opens_a_step_aside_from_the_first(self):
        self.server()
        program = self.program()
        window = self.main_window()[0]
        # A place of its own, kept when it closes.
        self.desktop.x(["xdotool", "windowmove", "--sync", window, "200", "150"], check=True)
        moved = wait_for(lambda: (lambda f: f[:2] != (0, 0) and f)(frame_of(self.desktop, window)),
                         what="the window moved")
        self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)

        self.program(home=program.home)
        first = self.main_window()[0]
        kept = wait_for(lambda: (lambda f: f[:2] == moved[:2] and f)(frame_of(self.desktop, first)),
                        what=f"the first copy at its kept place {moved[:2]}")

        # The second copy would open at the same kept place: it steps aside.
        self.program(home=program.home)
        windows = self.main_window(count=2)
        second = next(w for w in windows if w != first)
        wait_for(lambda: frame_of(self.desktop, second)[2:] == kept[2:], what="the second window's size")
        x, y, _, _ = frame_of(self.desktop, second)
        self.assertEqual((x - kept[0], y - kept[1]), (32, 32))
        # The first copy stays where it was.
        self.assertEqual(frame_of(self.desktop, first)[:2], kept[:2])


class SlowFirstPage(WindowCase):

    def test_connecting_overlay_shows_over_the_splash_colour_until_the_page_comes(self):
        # The page is held until the test has seen the window without it: a
        # fixed delay could run out first on a slow machine.
        release = threading.Event()
        self.addCleanup(release.set)

        def slow(handler):
            release.wait(60)
            handler._send(200, "text/html", DASHBOARD_PAGE)
        server = self.server(routes={"/dashboard": slow})
        bus = self.with_bus()
        self.program(env=bus.env())
        window = self.main_window()[0]
        # Before the page: the splash colour, never a light window (from the
        # window's first frame, which may follow its mapping by a moment).
        wait_for(lambda: self.dark_share(window) > 0.8, timeout=30, interval=0.2, what="the splash colour")
        self.assertFalse(server.reports_of(kind="load"))
        wait_for(lambda: bus.find(APP, "label", name="Connecting to Tovane…"), timeout=10,
                 what="the connecting overlay")
        release.set()
        wait_for(lambda: server.reports_of(kind="load"), timeout=30, what="the dashboard")
        wait_for(lambda: not bus.find(APP, "label", name="Connecting to Tovane…"), what="the overlay to go")


# Reports its load, then spins for ever in a script (the first time only:
# the server serves it once).
HANGING_PAGE = """<!doctype html><title>Dashboard</title><body style="background:#fff">
<script>addEventListener('load', function () {
  navigator.sendBeacon('/report', JSON.stringify({kind: 'load', hangs: true}));
  setTimeout(function () { for (;;) {} }, 1000);
});</script>"""


class HungPage(WindowCase):

    def use(self, window):
        """A key the page would get (Shift alone does nothing), as the user
        trying the page."""
        self.desktop.x(["xdotool", "windowactivate", "--sync", window])
        self.desktop.x(["xdotool", "key", "shift"], check=True)

    def serve_hanging_first(self):
        served = []

        def dashboard(handler):
            served.append(1)
            handler._send(200, "text/html", HANGING_PAGE if len(served) == 1 else DASHBOARD_PAGE)
        return self.server(routes={"/dashboard": dashboard})

    # Under the address sanitizer the accessibility tree of a window whose page
    # hangs answers too slowly to be read within the module's time (seen: over
    # 150 s for one query); the bar itself is checked there by its pixels in
    # the default run too, which reads its text and presses Reload.
    @unittest.skipIf("ASAN_OPTIONS" in os.environ,
                     "the accessibility tree of a hung page is too slow to read under the address sanitizer")
    def test_bar_names_the_hung_page_and_reload_brings_the_dashboard_back(self):
        server = self.serve_hanging_first()
        bus = self.with_bus()
        program = self.program(env=bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load", hangs=True), timeout=60, what="the hanging page")
        hung = self.web_processes(program)
        # The user tries the page once it spins; a window nobody uses isn't asked.
        time.sleep(2)
        self.use(window)
        # The bar is dark over the white page's top edge; the screen reader
        # then reads what it says (slowly: the page's own nodes don't answer).
        wait_for(lambda: self.dark_share(window, (0.3, 0.0, 0.7, 0.06)) > 0.2, timeout=10, interval=0.5,
                 what="the bar over the hung page")
        self.assertTrue(wait_for(lambda: bus.find(APP, "label", name=HUNG, page_may_hang=True), timeout=150,
                                 what="the bar's text"))
        self.press(bus, "Reload")
        wait_for(lambda: server.reports_of(kind="load", path="/dashboard"), timeout=30,
                 what="the dashboard after Reload")
        wait_for(lambda: not bus.find(APP, "label", name=HUNG, page_may_hang=True), what="the bar to go")
        for pid in hung:
            self.assertFalse(os.path.exists(f"/proc/{pid}"), "the hung web process is still there")

    def test_f5_during_the_hang_reloads_and_quitting_leaves_no_spinning_process(self):
        server = self.serve_hanging_first()
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load", hangs=True), timeout=60, what="the hanging page")
        time.sleep(3)  # the page spins by now; keys go to the window as ever
        self.desktop.x(["xdotool", "windowactivate", "--sync", window])
        self.use(window)
        time.sleep(2)
        self.desktop.x(["xdotool", "key", "F5"], check=True)
        wait_for(lambda: server.reports_of(kind="load", path="/dashboard"), timeout=30, what="the reload by F5")

        # Hung again on the way out: the window takes its web process with it.
        served_again = HANGING_PAGE.replace("kind: 'load'", "kind: 'again'")
        server.routes["/dashboard"] = ("text/html", served_again)
        self.desktop.x(["xdotool", "key", "F5"], check=True)
        wait_for(lambda: server.reports_of(kind="again"), timeout=30, what="the page hanging again")
        time.sleep(3)
        spinning = self.web_processes(program)
        self.assertTrue(spinning)
        self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)
        wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in spinning), timeout=5,
                 what="the web process to end with the program")


class FailureWording(WindowCase):

    def test_a_service_that_does_not_answer_is_not_blamed_on_the_connection(self):
        # Nothing listens on the dashboard's port: refused, on a computer
        # whose network is up (as the system's network monitor says).
        bus = self.with_bus()
        self.program(env=bus.env())
        window = self.main_window()[0]
        wait_for(lambda: self.failure_page_shown(window), timeout=60, what="the failure page")
        # The system's own view of the network, as the program asks it.
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        online = Gio.NetworkMonitor.get_default().get_network_available()
        headline = "The service isn't answering" if online else "Tovane can't reach the service…"
        wait_for(lambda: bus.find(APP, "document web", name=headline), timeout=30,
                 what=f"the failure page's headline {headline!r}")


# Reports every drag that reaches it and, twice a second, that it is still
# the page shown. It takes no drop.
UNTAKEN_DROP_PAGE = """<!doctype html><title>Dashboard</title><body style="margin:0;background:#fff;height:100vh">
<script>
function report(data) { data.href = location.href; navigator.sendBeacon('/report', JSON.stringify(data)); }
addEventListener('dragenter', function () { report({kind: 'dragenter'}); });
addEventListener('pagehide', function () { report({kind: 'pagehide'}); });
setInterval(function () { report({kind: 'alive'}); }, 500);
</script>"""


class DroppedFile(WindowCase):

    def test_a_file_dropped_where_the_page_takes_no_drop_leaves_the_dashboard(self):
        server = self.server(routes={"/dashboard": ("text/html", UNTAKEN_DROP_PAGE)})
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="alive"), timeout=60, what="the dashboard")
        dropped = os.path.join(program.home, "report.txt")
        with open(dropped, "w") as f:
            f.write("quarterly figures\\n")
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"),
                                   dropped], env=self.desktop.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(source.wait)
        self.addCleanup(source.terminate)
        drag = wait_for(lambda: self.desktop.windows("Drag source"), what="the drag source")[0]
        sx, sy, sw, sh = frame_of(self.desktop, drag)
        tx, ty, tw, th = frame_of(self.desktop, window)
        # Press on the source, move in steps over the page, release there.
        steps = [f"mousemove {sx + sw // 2} {sy + sh // 2}", "mousedown 1"]
        for i in range(1, 11):
            steps.append(f"mousemove {sx + sw // 2 + (tx + tw // 2 - sx - sw // 2) * i // 10} "
                         f"{sy + sh // 2 + (ty + th * 2 // 3 - sy - sh // 2) * i // 10}")
            steps.append("sleep 0.1")
        for command in steps:
            self.desktop.x(["xdotool", *command.split()], check=True)
        wait_for(lambda: server.reports_of(kind="dragenter"), what="the drag over the page")
        self.desktop.x(["xdotool", "mouseup", "1"], check=True)

        before = len(server.reports_of(kind="alive"))
        wait_for(lambda: len(server.reports_of(kind="alive")) >= before + 4, what="the dashboard still shown")
        self.assertEqual(server.reports_of(kind="pagehide"), [])
        self.assertEqual({r["href"] for r in server.reports_of(kind="alive")},
                         {f"https://127.0.0.1:{PORT}/dashboard"})
