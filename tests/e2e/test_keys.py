"""Browser keys in the real program: reload, history, zoom (kept for the next
start), the find bar, full screen and the print dialog. Keys go through XTEST to the
focused window; the shell's own widgets are read as a screen reader reads
them (accessibility.py)."""

import os
import shutil
import tempfile
import unittest

from accessibility import AccessibilityBus
from harness import TITLE, E2ETestCase, read_json, wait_for

# The program's name on the accessibility bus, and its data folder's.
APP = "com.tovane.desktop"

# Reports every page show (history restores included) and, while the page
# is open, each change of its CSS viewport or pixel ratio.
REPORTER = """<script>
function report(data) {
  data.path = location.pathname;
  navigator.sendBeacon('/report', JSON.stringify(data));
}
addEventListener('pageshow', function () { report({kind: 'show'}); });
var last = '';
setInterval(function () {
  var now = innerWidth + ' ' + devicePixelRatio;
  if (now !== last) { last = now; report({kind: 'size', width: innerWidth, dpr: devicePixelRatio}); }
}, 50);
</script>"""


def page(title, body="", script=""):
    return (f"<!doctype html><html><head><meta charset=\"utf-8\"><title>{title}</title>{REPORTER}</head>"
            f"<body style=\"margin:0\"><h1>{title}</h1>{body}<script>{script}</script></body></html>")


class KeysTestCase(E2ETestCase):

    def key(self, *keys):
        self.desktop.x(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    def start(self, server, **kwargs):
        program = self.program(**kwargs)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="show"), timeout=60, what="the first page")
        self.click_page(window)
        return program, window

    def click_page(self, window, button="1"):
        """A click in the page's lower half gives it the keyboard focus."""
        out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
        geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) * 3 // 4
        self.desktop.x(["xdotool", "mousemove", str(x), str(y), "click", button], check=True)

    def shows(self, server, path):
        return len(server.reports_of(kind="show", path=path))


class Reload(KeysTestCase):

    def test_reload_keys_request_the_page_again_and_bypass_the_cache_with_shift(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        self.start(server)
        for n, keys in enumerate((["F5"], ["ctrl+r"], ["shift+F5"], ["ctrl+shift+r"]), start=2):
            self.key(*keys)
            wait_for(lambda: len(server.gets("/dashboard")) >= n and self.shows(server, "/dashboard") >= n,
                     what=f"reload by {keys}")
            headers = {k.lower(): v for k, v in server.gets("/dashboard")[-1][2].items()}
            bypass = "shift" in keys[0]
            self.assertEqual("no-cache" in headers.get("cache-control", "") + headers.get("pragma", ""), bypass,
                             f"{keys}: {headers}")
        self.assertEqual(len(server.gets("/dashboard")), 5)


class History(KeysTestCase):

    def test_alt_arrows_and_mouse_buttons_go_back_and_forward(self):
        server = self.server(routes={
            "/dashboard": ("text/html", page("Dashboard", script=(
                "if (!sessionStorage.moved) { sessionStorage.moved = 1;"
                " addEventListener('load', function () { setTimeout(function () {"
                " location.href = '/second'; }, 0); }); }"))),
            "/second": ("text/html", page("Second")),
        })
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: self.shows(server, "/second") == 1, timeout=60, what="the second page")
        self.click_page(window)

        steps = [(["alt+Left"], "/dashboard", 2), (["alt+Right"], "/second", 2),
                 ("8", "/dashboard", 3), ("9", "/second", 3)]
        for step, path, count in steps:
            if isinstance(step, list):
                self.key(*step)
            else:
                self.click_page(window, step)
            wait_for(lambda: self.shows(server, path) >= count, what=f"{path} after {step}")
            # One step only, and no other page shown since.
            self.assertEqual(server.reports_of(kind="show")[-1]["path"], path, step)
        self.assertEqual(len(server.reports_of(kind="show")), 6)
        self.assertTrue(program.running())


class Zoom(KeysTestCase):

    def width(self, server, since=0):
        sizes = server.reports_of(kind="size")[since:]
        return sizes[-1]["width"] if sizes else None

    def wait_width(self, server, expected, what):
        def near():
            width = self.width(server)
            return width is not None and abs(width - expected) <= 2
        try:
            wait_for(near, what=what)
        except AssertionError:
            self.fail(f"{what}: page width {self.width(server)}, expected about {expected}")

    def test_zoom_keys_and_wheel_step_and_the_level_is_kept_for_the_next_start(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        # A damaged record from before is set aside, not fatal, and the user is told.
        home = tempfile.mkdtemp(prefix="tovane-e2e-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        record = os.path.join(home, "data", APP, "zoom.json")
        os.makedirs(os.path.dirname(record))
        with open(record, "w") as f:
            f.write("{not json")
        first = self.program(home=home, env=bus.env())
        self.main_window()
        wait_for(lambda: bus.find(APP, "label", contains="zoom.json.damaged"), timeout=60,
                 what="the notice that the zoom record was set aside")
        wait_for(lambda: self.width(server), timeout=60, what="the page's width")
        window = self.desktop.windows()[0]
        self.click_page(window)
        full = self.width(server)

        self.key("ctrl+plus")
        self.wait_width(server, full / 1.10, "Ctrl+plus")
        self.key("ctrl+plus")
        self.wait_width(server, full / 1.25, "Ctrl+plus twice")
        self.key("ctrl+0")
        self.wait_width(server, full, "Ctrl+0")
        self.key("ctrl+minus")
        self.wait_width(server, full / 0.90, "Ctrl+minus")
        self.key("ctrl+equal")
        self.wait_width(server, full, "Ctrl+equal")
        self.desktop.x(["xdotool", "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"], check=True)
        self.wait_width(server, full / 1.25, "Ctrl+wheel up twice")

        with open(record + ".damaged") as f:
            self.assertEqual(f.read(), "{not json")
        wait_for(lambda: read_json(record) == {"main": 125}, what="the zoom record written")

        first.stop()
        wait_for(lambda: not self.desktop.windows(), what="the window to close")
        reported = len(server.reports_of(kind="size"))
        self.program(home=first.home)
        wait_for(lambda: self.width(server, reported), timeout=60, what="the page's width after a restart")
        self.assertAlmostEqual(self.width(server, reported), full / 1.25, delta=2)


FIND_TEXT = "<p>apple pie</p><p>an Apple tree</p><p>pineapple</p><p>pear</p>"
# Reports each selection the page sees: the find bar selects what it finds.
SELECTION_REPORTER = """
document.addEventListener('selectionchange', function () {
  var s = getSelection();
  if (s.rangeCount && String(s)) report({kind: 'selection', text: String(s),
      block: s.anchorNode.parentNode.textContent});
});"""


class FindBar(KeysTestCase):

    def setUp(self):
        super().setUp()
        self.bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def find_bar_entry(self):
        return self.bus.find(APP, "text")  # the only text entry of ours

    def test_ctrl_f_finds_counts_and_steps_through_matches(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard", FIND_TEXT, SELECTION_REPORTER))})
        self.start(server, env=self.bus.env())
        self.key("ctrl+f")
        wait_for(self.find_bar_entry, what="the find bar")
        self.desktop.x(["xdotool", "type", "--delay", "50", "apple"], check=True)
        count = wait_for(lambda: self.bus.find(APP, "label", contains="match"), what="the match count")
        self.assertEqual(count["name"], "3 matches")

        def selected_block():
            selections = server.reports_of(kind="selection")
            return selections[-1]["block"] if selections else None

        wait_for(lambda: selected_block() == "apple pie", what="the first match selected")
        self.key("Return")
        wait_for(lambda: selected_block() == "an Apple tree", what="the next match after Enter")
        self.key("Return")
        wait_for(lambda: selected_block() == "pineapple", what="the third match")
        self.key("shift+Return")
        wait_for(lambda: selected_block() == "an Apple tree", what="the previous match after Shift+Enter")

        self.key("Escape")
        wait_for(lambda: self.find_bar_entry() is None, what="the find bar to close")

    def test_a_page_that_takes_ctrl_f_keeps_it(self):
        script = """
document.addEventListener('keydown', function (e) {
  if (e.ctrlKey && e.key === 'f') { e.preventDefault(); report({kind: 'own-search'}); }
  if (e.key === 'x') report({kind: 'x'});
});"""
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard", FIND_TEXT, script))})
        self.start(server, env=self.bus.env())
        self.key("ctrl+f")
        wait_for(lambda: server.reports_of(kind="own-search"), what="the page's own search")
        # A key after it still reaches the page: no find bar took the focus.
        self.key("x")
        wait_for(lambda: server.reports_of(kind="x"), what="the next key in the page")
        self.assertIsNotNone(self.bus.find(APP, "frame"), "the window is not on the accessibility bus")
        self.assertIsNone(self.find_bar_entry())


class FullScreen(KeysTestCase):

    def test_a_page_enters_full_screen_on_a_click_and_esc_leaves_it(self):
        # Esc is the engine's own: the shell binds no key for it.
        script = """
document.addEventListener('click', function () { document.documentElement.requestFullscreen(); });
document.addEventListener('fullscreenchange', function () {
  report({kind: 'fullscreen', on: !!document.fullscreenElement});
});"""
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard", "", script))})
        _, window = self.start(server)  # the click asks for full screen
        wait_for(lambda: server.reports_of(kind="fullscreen", on=True), what="the page in full screen")
        wait_for(lambda: "FULLSCREEN" in self.desktop.wm_state(window), what="the window in full screen")
        self.key("Escape")
        wait_for(lambda: server.reports_of(kind="fullscreen", on=False), what="the page out of full screen")
        wait_for(lambda: "FULLSCREEN" not in self.desktop.wm_state(window), what="the window out of full screen")


class Print(KeysTestCase):

    def test_ctrl_p_opens_the_print_dialog_for_the_window(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        self.start(server)
        self.key("ctrl+p")
        wait_for(lambda: self.desktop.windows("Print"), what="the print dialog")
        self.key("Escape")
        wait_for(lambda: not self.desktop.windows("Print"), what="the print dialog to close")
        self.assertEqual(len(self.desktop.windows(TITLE)), 1)


if __name__ == "__main__":
    unittest.main()
