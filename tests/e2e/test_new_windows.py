"""Links and scripts that ask for a new window, in the real program: links go
to the desktop's default browser (a stub registered under the test's own XDG
folders), scripted pop-ups to a small window of the program's own."""

import os
import unittest

from harness import PORT, E2ETestCase, Program, wait_for

ORIGIN = f"https://127.0.0.1:{PORT}"
HELP = "https://help.example.com/articles/42?from=app&lang=en"
MAIL = "mailto:support@example.com?subject=Hello"

REPORT = """<script>
function report(data) { return fetch('/report', {method: 'POST', body: JSON.stringify(data)}); }
</script>"""

# Three links to new windows, each a third of the page high; at load, a script
# "clicks" a fourth and opens a window on its own, which must both go nowhere.
LINKS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title>%s
<style>
body { margin: 0 }
a { display: block; height: 33.3vh; font-size: 40px }
</style></head><body>
<a href="%s" target="_blank">Help</a>
<a href="%s" target="_blank">Mail us</a>
<a href="file:///etc/passwd" target="_blank">A file</a>
<a id="scripted" href="https://scripted.example.com/" target="_blank"></a>
<script>
addEventListener('load', () => {
  document.getElementById('scripted').click();
  report({kind: 'load', unasked: window.open('https://unasked.example.com/') !== null});
});
</script></body></html>
""" % (REPORT, HELP, MAIL)

# A button over the whole page opens a sign-in pop-up; at load, a pop-up that
# no one asked for.
OPENER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title>%s</head>
<body style="margin:0">
<button style="position:fixed;inset:0;width:100%%;height:100%%"
        onclick="report({kind: 'opened', popup: window.open('/popup', 'signin', 'width=420,height=520') !== null})">
Sign in</button>
<script>
addEventListener('message', (event) => report({kind: 'message', data: event.data, origin: event.origin}));
addEventListener('load', () => report({kind: 'load', unasked: window.open('/popup?unasked') !== null}));
</script></body></html>
""" % REPORT

POPUP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title>%s</head>
<body style="margin:0">
<button style="position:fixed;inset:0;width:100%%;height:100%%" onclick="window.close()">Done</button>
<script>
report({kind: 'popup', opener: window.opener !== null, bridge: typeof window.__SHELL_BRIDGE__,
        handler: typeof (window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.shellBridge)});
window.opener.postMessage('signed-in', location.origin);
</script></body></html>
""" % REPORT


class NewWindows(E2ETestCase):
    def start(self, routes):
        """The program with a stub as the desktop's handler for https, http and
        mailto addresses; returns the server, the program and the file the
        stub writes each address it gets to."""
        server = self.server(routes=routes)
        program = Program(self.desktop)
        self.addCleanup(program.cleanup)
        applications = os.path.join(program.home, "data", "applications")
        os.makedirs(applications)
        os.makedirs(os.path.join(program.home, "config"))
        opened = os.path.join(program.home, "opened")
        stub = os.path.join(program.home, "stub-browser")
        with open(stub, "w") as script:
            script.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % opened)
        os.chmod(stub, 0o755)
        schemes = ("https", "http", "mailto")
        with open(os.path.join(applications, "stub-browser.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Stub browser\n"
                        f"Exec={stub} %u\n"
                        f"MimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}\n")
        with open(os.path.join(program.home, "config", "mimeapps.list"), "w") as mimeapps:
            mimeapps.write("[Default Applications]\n" +
                           "".join(f"x-scheme-handler/{s}=stub-browser.desktop\n" for s in schemes))
        program.start()
        return server, program, opened

    def click(self, window, x, y, button=1):
        self.desktop.x(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", str(button)],
                       check=True)

    @staticmethod
    def addresses(opened):
        if not os.path.exists(opened):
            return []
        with open(opened, encoding="utf-8") as file:
            return file.read().splitlines()

    def test_links_to_new_windows_go_to_the_desktops_browser(self):
        server, program, opened = self.start({"/dashboard": ("text/html", LINKS_PAGE)})
        window = self.main_window()[0]
        load = wait_for(lambda: server.reports_of(kind="load"), what="the dashboard's load")[0]
        self.assertFalse(load["unasked"])

        self.click(window, 640, 130)
        wait_for(lambda: self.addresses(opened) == [HELP], what="the help link in the browser")
        self.click(window, 640, 400)
        wait_for(lambda: len(self.addresses(opened)) == 2, what="the mail link in the browser")
        # A file link goes nowhere; the context menu's "Open Link in New
        # Window" (its second item) goes where a click goes.
        self.click(window, 640, 660)
        self.click(window, 640, 130, button=3)
        self.desktop.x(["xdotool", "key", "Down", "Down", "Return"], check=True)
        wait_for(lambda: len(self.addresses(opened)) == 3, what="the context menu's item")
        self.assertEqual(self.addresses(opened), [HELP, MAIL, HELP])

        # The window stayed where it was, alone.
        self.assertEqual(len(server.gets("/dashboard")), 1)
        self.assertEqual(len(self.desktop.managed_windows()), 1)
        self.assertTrue(program.running())

    def test_scripted_popup_opens_in_a_window_of_ours(self):
        server, program, opened = self.start({
            "/dashboard": ("text/html", OPENER_PAGE, {"Set-Cookie": "session=signed-in; Secure; Path=/"}),
            "/popup": ("text/html", POPUP_PAGE),
        })
        window = self.main_window()[0]
        load = wait_for(lambda: server.reports_of(kind="load"), what="the dashboard's load")[0]
        self.assertFalse(load["unasked"])

        self.click(window, 640, 400)
        self.assertTrue(wait_for(lambda: server.reports_of(kind="opened"), what="window.open()")[0]["popup"])
        popup = wait_for(lambda: self.desktop.windows(name="Sign in.*"), what="the pop-up window")[0]
        report = wait_for(lambda: server.reports_of(kind="popup"), what="the pop-up's report")[0]
        message = wait_for(lambda: server.reports_of(kind="message"), what="the pop-up's message")[0]

        with self.subTest("it talks to its opener and shares the session"):
            self.assertTrue(report["opener"])
            self.assertEqual((message["data"], message["origin"]), ("signed-in", ORIGIN))
            self.assertIn("session=signed-in", server.gets("/popup")[0][2].get("Cookie", ""))

        with self.subTest("it is a small window of ours, without the bridge"):
            self.assertEqual((report["bridge"], report["handler"]), ("undefined", "undefined"))
            self.assertEqual(self.desktop.geometry(popup), (420, 520))
            icon = self.desktop.x(["xprop", "-id", popup, "_NET_WM_ICON"])
            self.assertIn("_NET_WM_ICON(CARDINAL)", icon)
            self.assertEqual(icon.split("=", 1)[1], self.desktop.x(["xprop", "-id", window, "_NET_WM_ICON"]).split("=", 1)[1])

        with self.subTest("window.close() closes it"):
            self.click(popup, 210, 260)
            wait_for(lambda: not self.desktop.windows(name="Sign in.*"), what="the pop-up to close")
            self.assertEqual(self.desktop.windows(), [window])
            self.assertTrue(program.running())

        # Only the one pop-up asked for by a click opened, and nothing went to the browser.
        self.assertEqual(len(server.gets("/popup")), 1)
        self.assertEqual(self.addresses(opened), [])

        # A pop-up open when the window closes goes with it; the program ends
        # normally, with nothing for the sanitizers (in the debug build) to report.
        self.click(window, 640, 400)
        wait_for(lambda: self.desktop.windows(name="Sign in.*"), what="a second pop-up")
        self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)
        self.assertNotIn("Sanitizer", program.stderr)
        self.assertNotIn("runtime error", program.stderr)


if __name__ == "__main__":
    unittest.main()
