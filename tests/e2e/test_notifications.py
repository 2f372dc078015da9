"""Notification permission in the real program: the prompt over the page,
the answer given to the page, and the answer kept for the next start."""

import json
import os
import unittest

from accessibility import AccessibilityBus
from harness import PORT, E2ETestCase, wait_for

# Reports the permission the page sees at once, then asks.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body><h1>Dashboard</h1><script>
function report(data) { navigator.sendBeacon('/report', JSON.stringify(data)); }
report({kind: 'initial', permission: Notification.permission});
if (Notification.permission === 'default')
  Notification.requestPermission().then(function (answer) { report({kind: 'answer', permission: answer}); });
</script></body></html>"""

ORIGIN = f"https://127.0.0.1:{PORT}"


class NotificationPrompt(E2ETestCase):

    def setUp(self):
        super().setUp()
        self.bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def answer_prompt(self, button):
        prompt = wait_for(lambda: self.bus.find("Tovane", "label", contains="wants to show notifications"),
                          timeout=60, what="the notification prompt")
        self.assertEqual(prompt["name"], "127.0.0.1 wants to show notifications")
        target = self.bus.find("Tovane", "push button", name=button)
        self.assertIsNotNone(target, button)
        x, y = target["x"] + target["width"] // 2, target["y"] + target["height"] // 2
        self.desktop.x(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        wait_for(lambda: self.bus.find("Tovane", "label", contains="wants to show notifications") is None,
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
        with open(os.path.join(first.home, "data", "com.tovane.desktop", "notifications.json")) as f:
            self.assertEqual(json.load(f), {ORIGIN: stored})

        # The next start: the page sees the answer at once, and nobody is asked.
        first.stop()
        wait_for(lambda: not self.desktop.windows(), what="the window to close")
        self.program(home=first.home, env=self.bus.env())
        wait_for(lambda: len(server.reports_of(kind="initial")) == 2, timeout=60, what="the page again")
        self.assertEqual(server.reports_of(kind="initial")[1]["permission"], permission)
        self.assertEqual(len(server.reports_of(kind="answer")), 1)
        self.assertIsNone(self.bus.find("Tovane", "label", contains="wants to show notifications"))

    def test_allow_grants_now_and_on_the_next_start(self):
        self.check_answer_is_given_and_kept("Allow", "granted", "allow")

    def test_block_denies_now_and_on_the_next_start(self):
        self.check_answer_is_given_and_kept("Block", "denied", "block")


if __name__ == "__main__":
    unittest.main()
