"""The real program in headless Wayland sessions (GDK_BACKEND=wayland, no X
display): the dashboard loads at 1280 x 800, the offline notice script runs,
and closing the window ends the program with status 0."""

import os
import unittest

from harness import PROGRAM, DashboardServer, Program, wait_for
from wayland import Sway, Weston

APP_ID = "com.tovane.desktop"
BAR = "#tovane-offline-banner"

# Reports the viewport, then what the offline notice script does on the
# "offline" and "online" events the page sends itself.
DASHBOARD = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0"><h1>Dashboard</h1><script>
addEventListener('load', function () {
  function bar() {
    var bars = document.querySelectorAll('%s');
    return bars.length ? bars[0].textContent : null;
  }
  dispatchEvent(new Event('offline'));
  var offline = bar();
  dispatchEvent(new Event('online'));
  fetch('/report', {method: 'POST', body: JSON.stringify({
    kind: 'wayland', width: innerWidth, height: innerHeight, dpr: devicePixelRatio,
    offline: offline, online: bar()})});
});
</script></body></html>
""" % BAR


class Dashboard(unittest.TestCase):

    def setUp(self):
        if not PROGRAM or not os.path.exists(PROGRAM):
            self.fail("E2E_PROGRAM is not set; run the tests through ctest")

    def start(self, session, env=None):
        """The program in the session against a fresh dashboard; returns both
        once the page has reported."""
        server = DashboardServer(routes={"/dashboard": ("text/html", DASHBOARD)}).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        program = Program(session, env=env).start()
        self.addCleanup(program.cleanup)

        def reported():
            if not program.running():
                program.wait()
                raise AssertionError(f"the program ended with {program.process.returncode}: "
                                     f"{program.stderr}\n{session.name}: {session.log()}")
            return server.reports_of(kind="wayland")
        report = wait_for(reported, timeout=90, what="the dashboard's report")[0]
        self.assertEqual(len(server.gets("/dashboard")), 1)
        self.assertEqual((report["width"], report["height"], report["dpr"]), (1280, 800, 1))
        self.assertEqual(report["offline"],
                         "You are offline. Tovane will reconnect when your connection returns.")
        self.assertIsNone(report["online"])
        return program

    def test_dashboard_in_weston(self):
        with Weston() as session:
            program = self.start(session)
            self.assertTrue(program.running())

    def test_dashboard_in_sway_and_closing_the_window(self):
        with Sway() as session:
            program = self.start(session)
            window = wait_for(lambda: session.windows(APP_ID), what="the window in sway's tree")
            self.assertEqual(len(window), 1)
            self.assertEqual(window[0]["name"], "Tovane")
            self.assertEqual(window[0]["pid"], program.process.pid)
            self.assertEqual((window[0]["window_rect"]["width"], window[0]["window_rect"]["height"]),
                             (1280, 800))

            session.close(APP_ID)
            self.assertEqual(program.wait(30), 0, program.stderr)
            self.assertEqual(session.windows(APP_ID), [])


if __name__ == "__main__":
    unittest.main()
