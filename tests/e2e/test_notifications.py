"""Notification permission in the real program: the prompt over the page,
the answer given to the page, and the answer kept for the next start."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from accessibility import AccessibilityBus
from harness import PORT, E2ETestCase, read_json, wait_for

APP = "com.tovane.desktop"  # the program name, as the accessibility bus knows it

# Reports the permission the page sees at once, and asks on a click (the
# engine asks the user only from a click or a key, as Safari and Firefox do).
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><script>
function report(data) { navigator.sendBeacon('/report', JSON.stringify(data)); }
report({kind: 'initial', permission: Notification.permission});
document.addEventListener('click', function () {
  if (Notification.permission === 'granted') {
    new Notification('Build finished', {body: 'All checks passed'});
    report({kind: 'shown'});
    return;
  }
  Notification.requestPermission().then(function (answer) { report({kind: 'answer', permission: answer}); });
});
</script></body></html>"""

ORIGIN = f"https://127.0.0.1:{PORT}"


class AccessibleTestCase(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def click(self, x, y):
        self.desktop.x(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def start_daemon(self, log=None, delay=0.0):
        """The stand-in notification service on the test's bus, writing to
        `log` (a new file when none); returns it and the log."""
        if log is None:
            fd, log = tempfile.mkstemp(prefix="notifications-")
            os.close(fd)
            self.addCleanup(os.unlink, log)
        daemon = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notification_daemon.py"), log, str(delay)],
            env=self.desktop.env(**self.bus.env()), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(daemon.stdout.close)
        self.addCleanup(daemon.stdin.close)
        self.addCleanup(daemon.wait, 10)
        self.addCleanup(daemon.terminate)
        self.assertEqual(daemon.stdout.readline().strip(), "ready")
        return daemon, log

    def allowed_program(self, page):
        """The program on `page`, whose origin may show notifications;
        returns the server, the program and its window."""
        home = tempfile.mkdtemp(prefix="tovane-e2e-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, "data", APP))
        with open(os.path.join(home, "data", APP, "notifications.json"), "w") as record:
            json.dump({ORIGIN: "allow"}, record)
        server = self.server(routes={"/dashboard": ("text/html", page)})
        program = self.program(home=home, env=self.bus.env())
        return server, program, self.main_window()[0]

    def click_page(self):
        frame = wait_for(lambda: self.bus.find(APP, "frame"), what="the window")
        self.click(frame["x"] + frame["width"] // 2, frame["y"] + frame["height"] * 3 // 4)


class NotificationPrompt(AccessibleTestCase):

    def answer_prompt(self, button):
        self.click_page()
        prompt = wait_for(lambda: self.bus.find(APP, "label", contains="wants to show notifications"),
                          timeout=60, what="the notification prompt")
        self.assertEqual(prompt["name"], "127.0.0.1 wants to show notifications")
        target = self.bus.find(APP, "push button", name=button)
        self.assertIsNotNone(target, button)
        self.click(target["x"] + target["width"] // 2, target["y"] + target["height"] // 2)
        wait_for(lambda: self.bus.find(APP, "label", contains="wants to show notifications") is None,
                 what="the prompt to close")

    def check_answer_is_given_and_kept(self, button, permission, stored):
        server = self.server(routes={"/dashboard": ("text/html", PAGE)})
        first = self.program(env=self.bus.env())
        self.main_window()
        wait_for(lambda: server.reports_of(kind="initial"), timeout=60, what="the page")
        self.assertEqual(server.reports_of(kind="initial")[0]["permission"], "default")
        self.answer_prompt(button)
        wait_for(lambda: server.reports_of(kind="answer"), what="the page's answer")
        self.assertEqual(server.reports_of(kind="answer")[0]["permission"], permission)
        record = os.path.join(first.home, "data", "com.tovane.desktop", "notifications.json")

        wait_for(lambda: read_json(record) == {ORIGIN: stored}, what="the answer written")

        # The next start: the page sees the answer at once, and nobody is asked.
        first.stop()
        wait_for(lambda: not self.desktop.windows(), what="the window to close")
        self.program(home=first.home, env=self.bus.env())
        wait_for(lambda: len(server.reports_of(kind="initial")) == 2, timeout=60, what="the page again")
        # The engine shows a blocked origin's permission as "default" (it tells
        # the page "denied" only when asked); an allowed one as "granted".
        self.assertIn(server.reports_of(kind="initial")[1]["permission"],
                      ("granted",) if permission == "granted" else ("denied", "default"))
        # Asking again answers at once, without a prompt (an allowed page shows
        # a notification instead of asking).
        self.click_page()
        if permission == "granted":
            wait_for(lambda: server.reports_of(kind="shown"), what="a notification shown")
        else:
            wait_for(lambda: len(server.reports_of(kind="answer")) == 2, what="the second answer")
            self.assertEqual(server.reports_of(kind="answer")[1]["permission"], permission)
        self.assertIsNone(self.bus.find(APP, "label", contains="wants to show notifications"))

    def test_allow_grants_now_and_on_the_next_start(self):
        self.check_answer_is_given_and_kept("Allow", "granted", "allow")

    def test_allowed_notifications_reach_the_desktop(self):
        fd, log = tempfile.mkstemp(prefix="notifications-")
        os.close(fd)
        self.addCleanup(os.unlink, log)
        self.addCleanup(os.unlink, log + ".err")
        with open(log + ".err", "w") as err:
            daemon = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notification_daemon.py"), log],
                env=self.desktop.env(**self.bus.env()), stdout=subprocess.PIPE, stderr=err, text=True)
        self.addCleanup(daemon.wait, 10)
        self.addCleanup(daemon.terminate)
        self.assertEqual(daemon.stdout.readline().strip(), "ready")
        daemon.stdout.close()

        server = self.server(routes={"/dashboard": ("text/html", PAGE)})
        self.program(env=self.bus.env())
        self.main_window()
        wait_for(lambda: server.reports_of(kind="initial"), timeout=60, what="the page")
        self.answer_prompt("Allow")
        wait_for(lambda: server.reports_of(kind="answer"), what="the page's answer")
        self.click_page()  # now shows one
        try:
            wait_for(lambda: server.reports_of(kind="shown"), what="the page showing a notification")
            wait_for(lambda: os.path.getsize(log) > 0, what="a desktop notification")
        except AssertionError as error:
            with open(log + ".err") as err:
                self.fail(f"{error}; the page reported {server.reports}; the service said {err.read()!r}")
        with open(log) as f:
            shown = [json.loads(line) for line in f]
        self.assertEqual([(n["summary"], n["body"]) for n in shown], [("Build finished", "All checks passed")])

    def test_block_denies_now_and_on_the_next_start(self):
        self.check_answer_is_given_and_kept("Block", "denied", "block")

    def test_tab_reaches_allow_before_block(self):
        server = self.server(routes={"/dashboard": ("text/html", PAGE)})
        self.program(env=self.bus.env())
        self.main_window()
        wait_for(lambda: server.reports_of(kind="initial"), timeout=60, what="the page")
        self.click_page()
        wait_for(lambda: self.bus.find(APP, "push button", name="Allow"), timeout=60, what="the prompt")
        # Tab leaves the page (it has nothing to focus) for the prompt's
        # buttons, in the order they read.
        focused = []
        for _ in range(8):
            self.desktop.x(["xdotool", "key", "Tab"], check=True)
            buttons = [w["name"] for w in self.bus.widgets(APP) if w["role"] == "push button" and w.get("focused")]
            focused += [name for name in buttons if name not in focused]
            if len(focused) >= 2:
                break
        self.assertEqual(focused[:2], ["Allow", "Block"])


# Shows a notification as soon as it may, and reports a click on it.
CLICKABLE = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><script>
function report(data) { navigator.sendBeacon('/report', JSON.stringify(data)); }
if (Notification.permission === 'granted') {
  const notification = new Notification('Build finished', {body: 'All checks passed'});
  notification.onclick = function () { report({kind: 'clicked', hidden: document.hidden}); };
  report({kind: 'shown'});
}
</script></body></html>"""


class NotificationClicks(AccessibleTestCase):

    def test_a_click_on_a_notification_brings_its_minimised_window_to_the_front(self):
        daemon, log = self.start_daemon()
        server, _, window = self.allowed_program(CLICKABLE)
        wait_for(lambda: server.reports_of(kind="shown"), timeout=60, what="the notification")
        wait_for(lambda: os.path.getsize(log) > 0, what="the notification on the desktop")

        self.desktop.x(["xdotool", "windowminimize", window], check=True)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.desktop.wm_state(window), what="the window minimised")
        daemon.stdin.write("click\n")
        daemon.stdin.flush()
        self.assertEqual(daemon.stdout.readline().strip(), "clicked")
        wait_for(lambda: server.reports_of(kind="clicked"), what="the page's click handler")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in self.desktop.wm_state(window), what="the window shown")
        wait_for(lambda: self.desktop.x(["xdotool", "getactivewindow"]).strip() == window,
                 what="the window focused")


# Shows a notification as soon as it may and one more on each click; reports
# each one's events.
SERIES = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><script>
function report(data) { navigator.sendBeacon('/report', JSON.stringify(data)); }
let count = 0;
function show() {
  const title = 'Build ' + (++count);
  const notification = new Notification(title, {body: 'All checks passed'});
  notification.onshow = function () { report({kind: 'shown', title: title}); };
  notification.onclose = function () { report({kind: 'closed', title: title}); };
  notification.onerror = function () { report({kind: 'error', title: title}); };
}
if (Notification.permission === 'granted') show();
document.addEventListener('click', show);
</script></body></html>"""


class NotificationDelivery(AccessibleTestCase):

    @staticmethod
    def shown(log):
        with open(log) as f:
            return [json.loads(line) for line in f]

    def test_each_notification_reaches_a_slow_or_restarted_service(self):
        # A busy service, half a second to answer each call: the engine's own
        # way asked for its capabilities with 20 ms to spare, and failing
        # once, lost every notification of the process without a word.
        daemon, log = self.start_daemon(delay=0.5)
        server, program, _ = self.allowed_program(SERIES)
        try:
            wait_for(lambda: self.shown(log), timeout=60, what="the first notification on the desktop")
        except AssertionError as error:
            self.fail(f"{error}; the program said {program.stderr_so_far()[-2000:]!r}")
        first = self.shown(log)[0]
        self.assertEqual((first["summary"], first["body"]), ("Build 1", "All checks passed"))
        # The program's icon, by the name its installed icon has.
        self.assertEqual(first["icon"], APP)

        self.assertEqual(daemon.stdout.readline().strip(), "answered Notify")

        # The service starts again (a desktop's service restarts, or quits
        # when idle): the next notification reaches the new one.
        daemon.terminate()
        daemon.wait(10)
        self.start_daemon(log)
        self.click_page()
        wait_for(lambda: len(self.shown(log)) == 2, what="the second notification on the desktop")
        self.assertEqual(self.shown(log)[1]["summary"], "Build 2")
        # (The first went with the service that showed it.)
        self.assertEqual(server.reports_of(kind="closed", title="Build 2"), [], program.stderr_so_far())
        self.assertNotIn("Failed to get capabilities", program.stderr_so_far())

    def test_a_notification_no_service_takes_is_told_to_the_page_and_the_user(self):
        server, program, _ = self.allowed_program(SERIES)
        wait_for(lambda: server.reports_of(kind="closed", title="Build 1"), timeout=60,
                 what="the page told its notification went")
        wait_for(lambda: self.bus.find(APP, "label", contains="could not be shown"), what="the bar that says so")
        self.assertIn("the desktop did not show a notification", program.stderr_so_far())


if __name__ == "__main__":
    unittest.main()
