"""The window before its page, in the real program: it is on screen in the
splash colour with the mark while the service holds the first page, and once
the page paints, a page that sets no background of its own is drawn as the
bare engine draws it (white), not on the splash colour."""

import os
import threading
import unittest

from harness import CERT, PORT, Program, wait_for
from test_recovery import DARK, RecoveryCase

BARE_VIEW = os.environ.get("E2E_BARE_VIEW", "")

# The mark's colours (icons/tovane.svg): the letter and the dot.
LIGHT = (0xFB, 0xF8, 0xF3)
GOLD = (0xC6, 0xA5, 0x6A)
WHITE = (0xFF, 0xFF, 0xFF)

# An ordinary page that styles nothing: the engine's own canvas, text and links.
PLAIN_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title>
<script>addEventListener('load', function () {
  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'load'})}); });</script></head>
<body><h1>Dashboard</h1><p>Nothing here is styled. <a href="/elsewhere">A link</a>.</p>
<ul><li>one</li><li>two</li></ul></body></html>"""


def share(image, colour, box=None):
    """Share of the image's pixels (or box's, in fractions of its size) of exactly `colour`."""
    if box:
        w, h = image.size
        image = image.crop((int(box[0] * w), int(box[1] * h), int(box[2] * w), int(box[3] * h)))
    pixels = list(image.getdata())
    return sum(1 for p in pixels if p == colour) / len(pixels)


class FirstFrame(RecoveryCase):

    def held_dashboard(self, page):
        """A server that holds the dashboard's response until release is set."""
        release = threading.Event()
        self.addCleanup(release.set)

        def held(handler):
            release.wait(120)
            handler._send(200, "text/html", page)
        return self.server(routes={"/dashboard": held}), release

    def settled_screenshot(self, window, condition, what):
        """The window's picture once condition(picture) holds."""
        def look():
            image = self.screenshot(window)
            return image if image is not None and condition(image) else None
        return wait_for(look, timeout=60, interval=0.5, what=what)

    def test_window_shows_the_splash_colour_and_mark_while_the_page_is_held_then_the_page_as_drawn(self):
        server, release = self.held_dashboard(PLAIN_PAGE)
        self.program()
        window = self.main_window()[0]
        # The engine's launch was not in the window's way: the page is asked
        # for only after the window's first frame, and the server holds it.
        wait_for(lambda: server.gets("/dashboard"), timeout=60, what="the request for the dashboard")
        self.assertFalse(server.reports_of(kind="load"))

        # The splash colour with the mark in the middle, drawn by the shell.
        image = self.settled_screenshot(window, lambda i: share(i, DARK) > 0.9, "the splash colour")
        middle = (0.4, 0.4, 0.6, 0.6)
        self.assertGreater(share(image, LIGHT, middle), 0.005, "the mark's letter in the middle")
        self.assertGreater(share(image, GOLD, middle), 0.001, "the mark's dot in the middle")
        self.assertEqual(share(image, LIGHT, (0.0, 0.0, 0.3, 0.3)), 0.0, "nothing but the colour off the middle")

        # The page paints: its own canvas, the engine's white, with nothing of
        # the splash colour left behind it.
        release.set()
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard's load event")
        image = self.settled_screenshot(window, lambda i: share(i, WHITE) > 0.9, "the page's white canvas")
        self.assertEqual(share(image, DARK), 0.0)
        self.assertEqual(share(image, GOLD), 0.0)

    @unittest.skipUnless(BARE_VIEW and os.path.exists(BARE_VIEW), "the bare web view (bench/) is not built")
    def test_a_page_without_a_background_looks_as_in_a_bare_view(self):
        server, release = self.held_dashboard(PLAIN_PAGE)
        release.set()
        self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the program's load event")
        ours = self.settled_screenshot(window, lambda i: share(i, WHITE) > 0.9, "the program's page")

        # The same page in a bare view, painting as the program paints on this
        # machine (without GL where there is no GPU).
        url = f"https://127.0.0.1:{PORT}/dashboard"
        bare = Program(self.desktop, path=BARE_VIEW, args=[url, CERT],
                       env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}).start()
        self.addCleanup(bare.cleanup)
        bare_window = wait_for(lambda: self.desktop.x(["xdotool", "search", "--onlyvisible", "--pid",
                                                       str(bare.process.pid)]).split(),
                               timeout=60, what="the bare view's window")[0]
        wait_for(lambda: len(server.reports_of(kind="load")) >= 2, timeout=60, what="the bare view's load event")
        theirs = self.settled_screenshot(bare_window, lambda i: share(i, WHITE) > 0.9, "the bare view's page")

        self.assertEqual(ours.size, theirs.size)
        ours_pixels, their_pixels = list(ours.getdata()), list(theirs.getdata())
        differing = sum(1 for a, b in zip(ours_pixels, their_pixels) if a != b) / len(ours_pixels)
        self.assertLess(differing, 0.01, f"{differing:.2%} of the pixels differ from the bare view's")


if __name__ == "__main__":
    unittest.main()
