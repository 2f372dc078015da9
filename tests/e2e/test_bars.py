"""The shell's bars take their own room: the view shrinks for them and no bar
covers the page. The "Back to Tovane" bar is the program's own window's only;
a pop-up says where it is in its title. The service is
https://127.0.0.1:PORT; another site is a second server on the next port."""

import unittest

from accessibility import AccessibilityBus
from harness import PORT, E2ETestCase, wait_for

APP = "com.tovane.desktop"
OTHER_PORT = PORT + 1
OTHER = f"https://127.0.0.1:{OTHER_PORT}"

# Beacons may reach the server out of order: each carries its place.
REPORT = """<script>
var reported = 0;
function report(data) { data.n = ++reported; navigator.sendBeacon('/report', JSON.stringify(data)); }
</script>"""

# A page with no styles of its own but a heading at its very top, which
# reports the height it is given, now and whenever it changes.
HEADING_AT_TOP = ("<!doctype html><html><head><meta charset='utf-8'><title>Identity provider</title>" + REPORT +
                  "</head><body style='margin:0'><h1 style='margin:0'>Sign in to continue</h1><script>"
                  "report({kind: 'size', height: innerHeight});"
                  "addEventListener('resize', () => report({kind: 'size', height: innerHeight}));"
                  "</script></body></html>")


def heights(server):
    """The heights a page reported, in the order it reported them."""
    return [r["height"] for r in sorted(server.reports_of(kind="size"), key=lambda r: r["n"])]


class Bars(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def client_area(self, window):
        out = self.desktop.x(["xwininfo", "-id", window])
        value = lambda name: int(out.split(name)[1].split()[0])  # noqa: E731
        return (value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                value("Height:"))

    def test_the_back_bar_takes_room_above_the_page(self):
        # The dashboard leads the window to another site, once.
        page = ("<!doctype html><title>Dashboard</title>" + REPORT +
                "<script>report({kind: 'load'}); if (!sessionStorage.left) { sessionStorage.left = 1;"
                f" setTimeout(() => location.href = '{OTHER}/idp', 300); }}</script>")
        server = self.server(routes={"/dashboard": ("text/html", page)})
        other = self.server(port=OTHER_PORT, routes={"/idp": ("text/html", HEADING_AT_TOP)})
        self.program(env=self.bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")
        button = wait_for(lambda: self.bus.find(APP, "push button", name="Back to Tovane"), timeout=60,
                          what="the Back bar")
        x, y, width, height = self.client_area(window)

        # The page is told it has less room than the window, by the bar's
        # height at least, and the bar lies above where the page starts.
        sizes = lambda: heights(other)  # noqa: E731
        page_height = wait_for(lambda: sizes() and sizes()[-1] + button["height"] <= height and sizes()[-1],
                               what=f"the page given less room than the window's {height} (heights: {sizes()})")
        page_top = y + height - page_height
        self.assertLessEqual(button["y"] + button["height"], page_top)
        self.assertGreaterEqual(button["y"], y)

        # Back at the service, the bar goes and the page has the whole window.
        self.desktop.x(["xdotool", "mousemove", str(button["x"] + button["width"] // 2),
                        str(button["y"] + button["height"] // 2), "click", "1"], check=True)
        wait_for(lambda: len(server.reports_of(kind="load")) == 2, what="the dashboard again")
        wait_for(lambda: self.bus.find(APP, "push button", name="Back to Tovane") is None, what="the bar to go")

    def test_a_popup_of_another_site_names_it_in_its_title_without_a_back_bar(self):
        page = ("<!doctype html><title>Dashboard</title>" + REPORT +
                "<body style='margin:0;height:100vh'><script>report({kind: 'load'});"
                f"document.addEventListener('click', () => window.open('{OTHER}/idp', 'signin', "
                "'width=700,height=500'));</script></body>")
        server = self.server(routes={"/dashboard": ("text/html", page)})
        other = self.server(port=OTHER_PORT, routes={"/idp": ("text/html", HEADING_AT_TOP)})
        self.program(env=self.bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")
        self.desktop.x(["xdotool", "mousemove", "--window", window, "400", "400", "click", "1"], check=True)

        popup = wait_for(lambda: self.desktop.windows(name="Identity provider.*"), timeout=60,
                         what="the pop-up")[0]
        self.assertIn(f"127.0.0.1:{OTHER_PORT}", self.desktop.title(popup))
        wait_for(lambda: other.reports_of(kind="size"), what="the pop-up's page")
        # Its whole window is the page's.
        _, _, _, height = self.client_area(popup)
        self.assertEqual(heights(other)[-1], height)
        self.assertIsNone(self.bus.find(APP, "push button", name="Back to Tovane"))
        self.assertIsNone(self.bus.find(APP, "label", name=f"127.0.0.1:{OTHER_PORT}"))


if __name__ == "__main__":
    unittest.main()
