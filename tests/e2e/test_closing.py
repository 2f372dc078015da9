"""Closing a window in the real program: the page's `beforeunload` in the
engine's own dialog, and the question about a download still running. The
shell's bars are read as a screen reader reads them; the engine's dialog,
which the accessibility tree doesn't show, is found on screen."""

import os
import tempfile
import threading
import time
import unittest

from PIL import Image

from harness import wait_for
from test_notifications import AccessibleTestCase

APP = "com.tovane.desktop"

# A draft that asks before it is thrown away (the engine asks only once the
# user has typed into the page).
DRAFT = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0"><textarea id="draft" style="width:100%;height:90vh"></textarea><script>
addEventListener('beforeunload', function (event) {
  if (document.getElementById('draft').value) { event.preventDefault(); event.returnValue = ''; }
});
document.getElementById('draft').addEventListener('input', function () {
  navigator.sendBeacon('/report', JSON.stringify({kind: 'typed'}));
});
navigator.sendBeacon('/report', JSON.stringify({kind: 'ready'}));
</script></body></html>"""

# A dashboard with a draft of its own and a button that opens a compose
# window (window.open(), as a mail client's "New message" does).
def drafting(title, page, button=""):
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>{title}</title></head>
<body style="margin:0">{button}<textarea id="draft" style="width:100%;height:60vh"></textarea><script>
function report(kind) {{ navigator.sendBeacon('/report', JSON.stringify({{kind: kind, page: '{page}'}})); }}
addEventListener('beforeunload', function (event) {{
  if (document.getElementById('draft').value) {{ event.preventDefault(); event.returnValue = ''; }}
}});
document.getElementById('draft').addEventListener('input', function () {{ report('typed'); }});
var compose = document.getElementById('compose');
if (compose) compose.addEventListener('click', function () {{ window.open('/compose', '_blank'); }});
report('ready');
</script></body></html>"""


WITH_COMPOSE = drafting("Dashboard", "dashboard",
                        '<button id="compose" style="width:100%;height:30vh">New message</button>')
COMPOSE = drafting("Compose", "compose")

# A click: the dashboard's own window.close(), then a pop-up that closes itself.
CLOSING_ITSELF = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><script>
function report(kind) { navigator.sendBeacon('/report', JSON.stringify({kind: kind})); }
document.addEventListener('click', function () {
  window.close();
  window.open('/popup', 'popup', 'width=420,height=320');
  report('clicked');
});
report('ready');
</script></body></html>"""
POPUP = """<!doctype html><html><head><meta charset="utf-8"><title>Popup</title></head><body><script>
navigator.sendBeacon('/report', JSON.stringify({kind: 'popup'}));
setTimeout(function () { window.close(); }, 500);
</script></body></html>"""

# A draft whose page is slow to answer the close: its `beforeunload` works for
# two seconds before it asks (far longer than the engine waits for a page's
# answer before it closes the page itself).
SLOW_DRAFT = DRAFT.replace("addEventListener('beforeunload', function (event) {",
                           "addEventListener('beforeunload', function (event) {\n"
                           "  var start = Date.now(); while (Date.now() - start < 2000) {}")

# Starts one slow download from a click on the page.
DOWNLOADING = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><script>
navigator.sendBeacon('/report', JSON.stringify({kind: 'ready'}));
document.addEventListener('click', function () { location.href = '/export'; });
</script></body></html>"""

# The engine's dialog: a light box over the dimmed page.
DIALOG = (246, 245, 244)
DIMMED = (127, 127, 127)

SIZE = 4_000_000
CHUNK = 16_000


def slow_export(release):
    """Sends a little every tenth of a second until `release` is set, then the rest."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(SIZE))
        handler.send_header("Content-Disposition", 'attachment; filename="export.bin"')
        handler.end_headers()
        sent = 0
        try:
            while sent < SIZE:
                if release.is_set():
                    part = SIZE - sent
                else:
                    release.wait(0.1)
                    # Never the last bytes before the release.
                    part = CHUNK if sent + CHUNK < SIZE else 0
                handler.wfile.write(b"x" * part)
                handler.wfile.flush()
                sent += part
        except OSError:
            pass  # the download was cancelled
    return route


class ClosingTestCase(AccessibleTestCase):

    def press(self, widget):
        self.click(widget["x"] + widget["width"] // 2, widget["y"] + widget["height"] // 2)

    def key(self, *keys):
        self.desktop.x(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    def close_by(self, way, window):
        if way == "close button":
            self.desktop.close(window)
        else:
            self.key(way)

    def button(self, name, timeout=30):
        return wait_for(lambda: self.bus.find(APP, "push button", name=name), timeout=timeout,
                        what=f"the {name} button")


class DraftsAreKept(ClosingTestCase):

    def dialog_buttons(self, window):
        """The centres of the engine's dialog's two buttons (Stay on Page,
        Leave Page) in window coordinates, or None while there is no dialog."""
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            self.desktop.x(["import", "-window", window, shot.name])
            try:
                image = Image.open(shot.name).convert("RGB")
            except OSError:
                return None
        width, height = image.size
        pixels = image.load()
        box = [(x, y) for x in range(0, width, 2) for y in range(0, height, 2) if pixels[x, y] == DIALOG]
        if len(box) < 2000 or pixels[5, height // 2] != DIMMED:
            return None
        left, right = min(x for x, _ in box), max(x for x, _ in box)
        bottom = max(y for _, y in box)
        # The buttons share the row under the message, Stay on the left.
        row = bottom + 20
        return (left + (right - left) // 4, row), (left + (right - left) * 3 // 4, row)

    def press_in_dialog(self, window, which):
        buttons = wait_for(lambda: self.dialog_buttons(window), what="the engine's dialog")
        x, y = buttons[which]
        self.desktop.x(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)

    def test_closing_asks_the_page_and_stay_keeps_the_window(self):
        server = self.server(routes={"/dashboard": ("text/html", DRAFT)})
        program = self.program(env=self.bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="ready"), timeout=60, what="the page")

        for way in ("close button", "ctrl+w", "ctrl+q"):
            with self.subTest(way=way):
                # The engine asks only for a page the user has typed into since.
                typed = len(server.reports_of(kind="typed"))
                self.click_page()
                self.desktop.x(["xdotool", "type", "half a thought"], check=True)
                wait_for(lambda: len(server.reports_of(kind="typed")) > typed, what="the draft")
                self.close_by(way, window)
                self.press_in_dialog(window, 0)
                wait_for(lambda: self.dialog_buttons(window) is None, what="the dialog to go")
                self.assertTrue(program.running())
                self.assertEqual(self.desktop.windows(), [window])

        # Closed again as soon as the dialog has gone (the page's answer may
        # still be on its way), the page is asked again.
        self.close_by("close button", window)
        self.leave(program, window)
        self.assertEqual(program.wait(30), 0, program.stderr)

    def leave(self, program, window):
        """Presses Leave Page. The window is brought to the front to ask; a
        click that came while the window manager was still raising it is
        lost, and a user clicks again."""
        for _ in range(3):
            self.press_in_dialog(window, 1)
            try:
                wait_for(lambda: not program.running() or self.dialog_buttons(window) is None, timeout=10,
                         what="the question to go")
                return
            except AssertionError:
                continue


class ProgramClose(DraftsAreKept):
    """Closing the program asks every window's page, in turn."""

    def open_compose(self, server, main):
        geometry = self.window_geometry(main)
        self.click(geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + geometry["HEIGHT"] // 10)
        wait_for(lambda: server.reports_of(kind="ready", page="compose"), timeout=60, what="the compose window")
        return wait_for(lambda: self.desktop.x(["xdotool", "search", "--onlyvisible", "--name", "^Compose"]).split(),
                        what="the compose window on screen")[0]

    def window_geometry(self, window):
        out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
        return {k: int(v) for k, v in (line.split("=", 1) for line in out.split() if "=" in line) if k != "SCREEN"}

    def type_draft(self, server, window, page):
        typed = len(server.reports_of(kind="typed", page=page))
        geometry = self.window_geometry(window)
        # The draft is under the dashboard's button, at the compose window's top.
        y = geometry["HEIGHT"] * (3 if page == "dashboard" else 1) // 4
        self.click(geometry["X"] + geometry["WIDTH"] // 2, geometry["Y"] + y)
        self.desktop.x(["xdotool", "type", f"a draft in {page}"], check=True)
        wait_for(lambda: len(server.reports_of(kind="typed", page=page)) > typed, what=f"the draft in {page}")

    def start_with_compose(self):
        server = self.server(routes={"/dashboard": ("text/html", WITH_COMPOSE), "/compose": ("text/html", COMPOSE)})
        program = self.program(env=self.bus.env())
        main = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="ready", page="dashboard"), timeout=60, what="the dashboard")
        return server, program, main

    def test_closing_main_asks_the_compose_window_and_stay_keeps_the_program(self):
        server, program, main = self.start_with_compose()
        compose = self.open_compose(server, main)
        self.type_draft(server, compose, "compose")

        self.desktop.close(main)
        self.press_in_dialog(compose, 0)  # Stay on Page
        wait_for(lambda: self.dialog_buttons(compose) is None, what="the dialog to go")
        # The dashboard, out of the way while the compose window asked, is back.
        wait_for(lambda: self.desktop.windows() == [main], what="the dashboard back")
        self.assertTrue(program.running())
        self.assertIn(compose, self.desktop.x(["xdotool", "search", "--onlyvisible", "--name", "^Compose"]).split())

        self.desktop.close(main)
        self.leave(program, compose)
        self.assertEqual(program.wait(30), 0, program.stderr)

    def test_ctrl_q_asks_each_draft_in_turn(self):
        server, program, main = self.start_with_compose()
        self.type_draft(server, main, "dashboard")
        compose = self.open_compose(server, main)
        self.type_draft(server, compose, "compose")

        # From the compose window (the one with the keyboard): one window's
        # question at a time, the other's after the first is answered.
        self.key("ctrl+q")
        first = wait_for(lambda: next((w for w in (compose, main) if self.dialog_buttons(w)), None),
                         timeout=60, what="the first question")
        second = main if first == compose else compose
        self.assertIsNone(self.dialog_buttons(second), "both windows asked at once")
        self.press_in_dialog(first, 1)
        # The first window goes out of the way before the second asks; until
        # then a shot of the second can show the first's dialog over it.
        wait_for(lambda: self.dialog_buttons(first) is None, what="the first question to go")
        # The second window is brought back to the front to ask.
        self.leave(program, second)
        self.assertEqual(program.wait(30), 0, program.stderr)

    def test_a_page_closes_its_pop_up_but_never_the_dashboard(self):
        server = self.server(routes={"/dashboard": ("text/html", CLOSING_ITSELF), "/popup": ("text/html", POPUP)})
        program = self.program(env=self.bus.env())
        main = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="ready"), timeout=60, what="the dashboard")
        self.click_page()
        wait_for(lambda: server.reports_of(kind="popup"), timeout=60, what="the pop-up")
        # The pop-up's own window.close() takes it away; by then the
        # dashboard's, from the same click, was long handled.
        wait_for(lambda: not self.desktop.x(["xdotool", "search", "--onlyvisible", "--name", "^Popup"]).split(),
                 what="the pop-up to close itself")
        self.assertTrue(program.running())
        self.assertEqual(self.desktop.windows(), [main])
        self.assertIn("only the user closes it", program.stderr_so_far())

    def test_a_slow_page_keeps_its_dialog_past_the_patience_for_a_page_that_stopped(self):
        server = self.server(routes={"/dashboard": ("text/html", SLOW_DRAFT)})
        program = self.program(env=self.bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="ready"), timeout=60, what="the page")
        typed = len(server.reports_of(kind="typed"))
        self.click_page()
        self.desktop.x(["xdotool", "type", "half a thought"], check=True)
        wait_for(lambda: len(server.reports_of(kind="typed")) > typed, what="the draft")
        self.desktop.close(window)
        # Two seconds of work, then the question, which stays past the
        # patience for a page that stopped answering.
        wait_for(lambda: self.dialog_buttons(window), what="the engine's dialog")
        time.sleep(7)
        self.assertTrue(self.dialog_buttons(window), "the dialog went without an answer")
        self.press_in_dialog(window, 0)
        wait_for(lambda: self.dialog_buttons(window) is None, what="the dialog to go")
        self.assertTrue(program.running())
        self.assertEqual(self.desktop.windows(), [window])


class RunningDownloads(ClosingTestCase):

    def start_download(self):
        release = threading.Event()
        self.addCleanup(release.set)
        server = self.server(routes={"/dashboard": ("text/html", DOWNLOADING), "/export": slow_export(release)})
        program = self.program(env=self.bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="ready"), timeout=60, what="the page")
        self.click_page()
        downloads = os.path.join(program.home, "Downloads")
        wait_for(lambda: self.bus.find(APP, "push button", name="Cancel"), timeout=60, what="the running download")
        return program, window, release, downloads

    def progress(self):
        """The bytes the notice says have arrived, from its "N KB of 4.0 MB"."""
        label = self.bus.find(APP, "label", contains=" of 4.0 MB")
        if label is None:
            return None
        number, unit = label["name"].split(" of ")[0].split()
        return float(number) * {"bytes": 1, "byte": 1, "KB": 1e3, "MB": 1e6}[unit]

    def test_the_notice_counts_the_bytes_and_cancel_leaves_nothing(self):
        program, window, release, downloads = self.start_download()
        first = wait_for(self.progress, what="a byte count")
        wait_for(lambda: (self.progress() or 0) > first, what="a growing byte count")
        self.assertIsNotNone(self.bus.find(APP, "label", name="Downloading export.bin"))
        self.press(self.button("Cancel"))
        wait_for(lambda: self.bus.find(APP, "label", name="Download cancelled: export.bin"),
                 what="the notice to say it was cancelled")
        wait_for(lambda: os.listdir(downloads) == [], what="no file left")
        self.assertTrue(program.running())

    def test_closing_asks_and_close_cancels_and_leaves_no_file(self):
        program, window, release, downloads = self.start_download()
        self.desktop.close(window)
        question = wait_for(lambda: self.bus.find(APP, "label", contains="still running"), what="the question")
        self.assertEqual(question["name"], "A download is still running. Cancel it and close?")
        self.press(self.button("Close"))
        self.assertEqual(program.wait(30), 0, program.stderr)
        self.assertEqual(os.listdir(downloads), [])

    def test_keep_downloading_keeps_the_window_and_saves_the_file(self):
        program, window, release, downloads = self.start_download()
        self.key("ctrl+q")
        self.press(self.button("Keep downloading"))
        wait_for(lambda: self.bus.find(APP, "push button", name="Keep downloading") is None, what="the question to go")
        release.set()
        wait_for(lambda: self.bus.find(APP, "label", name="Downloaded export.bin"), timeout=60,
                 what="the download to finish")
        self.assertEqual(os.listdir(downloads), ["export.bin"])
        self.assertEqual(os.path.getsize(os.path.join(downloads, "export.bin")), SIZE)
        self.assertEqual(self.desktop.windows(), [window])
        # Nothing runs any more: closing asks nothing.
        self.desktop.close(window)
        self.assertEqual(program.wait(30), 0, program.stderr)
        self.assertEqual(os.listdir(downloads), ["export.bin"])

    def test_the_end_of_the_session_ends_at_once_and_keeps_finished_files(self):
        program, window, release, downloads = self.start_download()
        with open(os.path.join(downloads, "report.pdf"), "wb") as finished:
            finished.write(b"finished before")
        program.stop()
        self.assertEqual(os.listdir(downloads), ["report.pdf"])


if __name__ == "__main__":
    unittest.main()
