"""The local origin in the real engine: a shell window on app://localhost,
served from the program's asset table, under Xvfb with a window manager."""

import http.server
import io
import os
import subprocess
import threading
import unittest

from PIL import Image

from harness import Desktop, Program, wait_for

SPLASH_WINDOW = os.environ.get("SPLASH_WINDOW", "")

BACKGROUND = (0x1E, 0x13, 0x10)
GOLD = (0xC6, 0xA5, 0x6A)
OFF_WHITE = (0xFB, 0xF8, 0xF3)


def close_to(pixel, colour, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class SplashWindow:
    """splash_window on one path, with its event log."""

    def __init__(self, test, path, *extra):
        self.desktop = test.desktop
        self.program = Program(test.desktop, path=SPLASH_WINDOW)
        self.events_file = os.path.join(self.program.home, "events")
        self.program.args = [self.events_file, path, *extra]
        test.addCleanup(self.program.cleanup)
        self.program.start()

    def events(self):
        try:
            with open(self.events_file, encoding="utf-8") as log:
                return [line.rstrip("\n").split(" ", 1) for line in log]
        except FileNotFoundError:
            return []

    def wait_for_event(self, kind):
        return wait_for(lambda: [detail for what, detail in self.events() if what == kind],
                        timeout=60, what=f"a '{kind}' event")

    def window(self):
        return wait_for(lambda: self.desktop.x(
            ["xdotool", "search", "--onlyvisible", "--pid", str(self.program.process.pid)]).split(),
            timeout=60, what="the test window")[0]

    def screenshot(self):
        png = subprocess.run(["import", "-window", self.window(), "png:-"], env=self.desktop.env(),
                             capture_output=True, check=True).stdout
        return Image.open(io.BytesIO(png)).convert("RGB")


def rendered(image):
    """The screenshot once the page has painted: background, the mark and its
    caption below it visible. (Before the page, the window shows the mark
    alone, drawn by the shell.)"""
    if image.getpixel((2, 2)) != BACKGROUND:
        return None
    width = image.size[0]
    mark_bottom = None
    ink_rows = set()
    for index, p in enumerate(image.getdata()):
        if close_to(p, BACKGROUND, 4):
            continue
        y = index // width
        ink_rows.add(y)
        if close_to(p, GOLD) or close_to(p, OFF_WHITE):
            mark_bottom = y if mark_bottom is None else max(mark_bottom, y)
    if mark_bottom is None:
        return None
    return image if any(y > mark_bottom + 2 for y in ink_rows) else None


class LocalOrigin(unittest.TestCase):

    def setUp(self):
        if not SPLASH_WINDOW or not os.path.exists(SPLASH_WINDOW):
            self.fail("SPLASH_WINDOW is not set; run the tests through ctest")
        self.desktop = Desktop(1024, 768).__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)

    def splash(self, window):
        return wait_for(lambda: rendered(window.screenshot()), timeout=60, what="the painted splash page")

    def test_splash_page_renders_from_the_table_alone(self):
        window = SplashWindow(self, "/index.html")
        self.assertEqual(window.wait_for_event("finished"), ["app://localhost/index.html"])
        image = self.splash(window)

        self.assertEqual(window.wait_for_event("title"), ["Tovane"])
        self.assertEqual(self.desktop.title(window.window()), "Tovane")
        # Nothing but the one page was requested: it renders without network.
        requests = [detail for what, detail in window.events() if what == "request"]
        self.assertEqual(requests, ["app://localhost/index.html"])
        self.assertNotIn("failed", [what for what, _ in window.events()])

        width, height = image.size
        corners = [image.getpixel(p) for p in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1))]
        self.assertEqual(corners, [BACKGROUND] * 4)

        # What is not background: the off-white word, the gold full stop and the
        # caption, together centred in the window.
        pixel = image.load()
        ink = [(x, y) for y in range(height) for x in range(width) if not close_to(pixel[x, y], BACKGROUND, 4)]
        self.assertTrue(ink)
        xs, ys = [x for x, _ in ink], [y for _, y in ink]
        centre = ((min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2)
        self.assertAlmostEqual(centre[0], width / 2, delta=width * 0.03)
        self.assertAlmostEqual(centre[1], height / 2, delta=height * 0.03)
        self.assertLess(max(xs) - min(xs), width / 3)

        gold = [(x, y) for x, y in ink if close_to(pixel[x, y], GOLD)]
        white = [(x, y) for x, y in ink if close_to(pixel[x, y], OFF_WHITE)]
        self.assertTrue(gold)
        self.assertTrue(white)
        # The full stop follows the word, on its baseline.
        self.assertGreater(min(x for x, _ in gold), max(x for x, _ in white))
        self.assertLessEqual(max(y for _, y in gold), max(y for _, y in white) + 2)
        # The caption sits below the mark, in neither of its colours.
        below = [(x, y) for x, y in ink if y > max(y for _, y in white) + 2]
        self.assertTrue(below)
        self.assertFalse([p for p in below if close_to(pixel[p], GOLD) or close_to(pixel[p], OFF_WHITE)])

    def test_any_path_shows_the_same_page(self):
        index = SplashWindow(self, "/index.html")
        expected = self.splash(index).tobytes()
        # One window at a time: a screenshot shows whatever covers the window.
        index.program.cleanup()
        for path in ("/", "/no/such/page.css?query=1#part"):
            with self.subTest(path=path):
                other = SplashWindow(self, path)
                other.wait_for_event("finished")
                self.assertEqual(other.wait_for_event("title"), ["Tovane"])
                wait_for(lambda: other.screenshot().tobytes() == expected, timeout=60,
                         what=f"{path} to look like /index.html")
                other.program.cleanup()

    def test_only_localhost_is_served(self):
        for uri in ("app://other/index.html", "app://localhost.evil/index.html", "app://localhost:8080/index.html",
                    "app://user@localhost/index.html"):
            with self.subTest(uri=uri):
                window = SplashWindow(self, uri)
                failure = window.wait_for_event("failed")[0]
                self.assertTrue(failure.startswith(uri + " "), failure)
                self.assertIn("no such local origin", failure)
                self.assertTrue(window.program.running())
                self.assertNotIn("Tovane", [detail for what, detail in window.events() if what == "title"])
                window.program.cleanup()

    def test_remote_pages_cannot_load_from_the_local_origin(self):
        # A script element reports whether its source loaded: any response,
        # even HTML, fires "load"; a load the engine refuses fires "error".
        page = b"""<!doctype html><title>remote</title>
<script src="app://localhost/index.html"
        onload="document.title = 'loaded'" onerror="document.title = 'refused'"></script>"""

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        window = SplashWindow(self, f"http://127.0.0.1:{server.server_address[1]}/")
        titles = wait_for(lambda: (lambda t: t if t[-1:] in (["loaded"], ["refused"]) else None)(
            [detail for what, detail in window.events() if what == "title"]), timeout=60,
            what="the script element's verdict")
        self.assertEqual(titles[-1], "refused")
        self.assertNotIn("app://localhost/index.html",
                         [detail for what, detail in window.events() if what == "request"])

    def test_damaged_asset_fails_the_load_cleanly(self):
        window = SplashWindow(self, "/index.html", "--damaged")
        failure = window.wait_for_event("failed")[0]
        self.assertTrue(failure.startswith("app://localhost/index.html "), failure)
        self.assertIn("damaged", failure)
        window.window()
        self.assertTrue(window.program.running())
        self.assertNotIn("Tovane", [detail for what, detail in window.events() if what == "title"])


if __name__ == "__main__":
    unittest.main()
