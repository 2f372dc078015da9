"""Links, navigations and new windows in the real program. The service is
https://127.0.0.1:PORT; another origin is a second server on the next port
(the program trusts the test certificate for the host, whatever the port),
and a plain-HTTP server on the one after records any request made to it. The
desktop's browser and mail client are one stub registered under the test's
own XDG folders."""

import http.server
import os
import threading
import time
import unittest

from accessibility import AccessibilityBus
from harness import PORT, E2ETestCase, Program, tree_memory, wait_for

APP = "com.tovane.desktop"
ORIGIN = f"https://127.0.0.1:{PORT}"
OTHER_PORT = PORT + 1
OTHER = f"https://127.0.0.1:{OTHER_PORT}"
PLAIN_PORT = PORT + 2
PLAIN = f"http://127.0.0.1:{PLAIN_PORT}"
MAIL = "mailto:support@example.com?subject=Hello"

REPORT = """<script>
function report(data) { return fetch('/report', {method: 'POST', body: JSON.stringify(data)}); }
</script>"""

# Rows 100 px high, each a target for one click (row n at y = 50 + 100 n).
ROWS = [
    # 0: a link to the service's own page in a new window
    '<a href="/report-page" target="_blank">Report</a>',
    # 1: a link to another origin in a new window
    f'<a href="{OTHER}/elsewhere" target="_blank">Elsewhere</a>',
    # 2: a plain link to another origin
    f'<a href="{OTHER}/plain">Plain</a>',
    # 3: a mail link
    f'<a href="{MAIL}">Mail us</a>',
    # 4: the usual "Sign in with…" button: a short fetch, then window.open()
    """<div onclick="(async () => { await fetch('/slow');
        report({kind: 'opened', popup: window.open('/popup', 'signin', 'width=420,height=520') !== null}); })()">
       Sign in</div>""",
    # 5: one click, twenty pop-ups asked for
    """<div onclick="let n = 0; for (let i = 0; i < 20; i++) n += window.open('/many?' + i) !== null;
        report({kind: 'many', opened: n})">Many</div>""",
    # 6: one click, twenty links to another origin in new windows
    f"""<div onclick="for (let i = 0; i < 20; i++) {{ const a = document.createElement('a');
        a.href = '{OTHER}/link?' + i; a.target = '_blank'; document.body.append(a); a.click(); }}
        report({{kind: 'links'}})">Links</div>""",
    # 7: a pop-up to another origin
    f"""<div onclick="window.open('{OTHER}/signin', 'other', 'width=700,height=500')">Other sign-in</div>""",
]

DASHBOARD = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title>%s
<style>body { margin: 0 } body > * { display: block; height: 100px; font-size: 40px }</style></head>
<body>%s
<script>addEventListener('load', () => report({kind: 'load', unasked: window.open('/popup?unasked') !== null}));</script>
</body></html>""" % (REPORT, "\n".join(ROWS))


def simple_page(title, text=""):
    return (f"<!doctype html><html><head><meta charset=\"utf-8\"><title>{title}</title></head>"
            f"<body style=\"margin:0\"><h1>{title}</h1><p>{text}</p></body></html>")


def slow(handler):
    time.sleep(0.05)
    handler._send(200, "text/plain", "ok")


def redirect_to(location):
    def route(handler):
        handler.send_response(302)
        handler.send_header("Location", location)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    return route


class PlainServer:
    """A plain-HTTP server on 127.0.0.1 that only records what is asked of it."""

    def __init__(self, port):
        self.paths = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class NewWindows(E2ETestCase):
    def start(self, routes, bus=None):
        """The service, and the program with a stub as the desktop's handler
        for https, http and mailto; returns the server, the program and the
        file the stub writes each address it gets to."""
        server = self.server(routes=routes)
        program = Program(self.desktop, env=bus.env() if bus else None)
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

    def bus(self):
        bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        return bus

    def other_server(self, routes):
        return self.server(port=OTHER_PORT, routes=routes)

    def click(self, window, x, y, button=1):
        self.desktop.x(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", str(button)],
                       check=True)

    def click_row(self, window, row, button=1):
        self.click(window, 640, 50 + 100 * row, button)

    def click_at(self, widget):
        self.desktop.x(["xdotool", "mousemove", str(widget["x"] + widget["width"] // 2),
                        str(widget["y"] + widget["height"] // 2), "click", "1"], check=True)

    def key(self, *keys):
        self.desktop.x(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    @staticmethod
    def addresses(opened):
        if not os.path.exists(opened):
            return []
        with open(opened, encoding="utf-8") as file:
            return file.read().splitlines()

    def dashboard(self):
        server, program, opened = self.start({
            "/dashboard": ("text/html", DASHBOARD, {"Set-Cookie": "session=signed-in; Secure; Path=/"}),
            "/report-page": ("text/html", simple_page("Report")),
            "/popup": ("text/html", simple_page("Sign in")),
            "/many": ("text/html", simple_page("Many")),
            "/slow": slow,
        })
        window = self.main_window()[0]
        load = wait_for(lambda: server.reports_of(kind="load"), what="the dashboard's load")[0]
        self.assertFalse(load["unasked"], "a pop-up opened without a click")
        return server, program, opened, window

    def test_clicks_on_links_go_where_the_link_belongs(self):
        server, program, opened, window = self.dashboard()
        other = self.other_server({})

        with self.subTest("mail: to the mail client, the dashboard stays"):
            requests = len(server.requests)
            self.click_row(window, 3)
            wait_for(lambda: self.addresses(opened) == [MAIL], what="the mail client")

        with self.subTest("other origins: to the browser, by any kind of click"):
            self.click_row(window, 1)
            wait_for(lambda: self.addresses(opened)[1:] == [f"{OTHER}/elsewhere"], what="the _blank link")
            self.click_row(window, 2)
            wait_for(lambda: self.addresses(opened)[2:] == [f"{OTHER}/plain"], what="the plain link")
            self.desktop.x(["xdotool", "mousemove", "--window", window, "640", "250",
                            "keydown", "ctrl", "click", "1", "keyup", "ctrl"], check=True)
            wait_for(lambda: self.addresses(opened)[3:] == [f"{OTHER}/plain"], what="the Ctrl+click")
            # The context menu's "Open Link in New Window" (its second item).
            self.click_row(window, 1, button=3)
            self.key("Down", "Down", "Return")
            wait_for(lambda: self.addresses(opened)[4:] == [f"{OTHER}/elsewhere"], what="the context menu's item")

        with self.subTest("the service's own page: a window of ours with the session"):
            self.click_row(window, 0)
            report = wait_for(lambda: self.desktop.windows(name="Report.*"), what="our window")[0]
            self.assertIn("session=signed-in", server.gets("/report-page")[0][2].get("Cookie", ""))
            self.assertEqual(self.desktop.geometry(report), (800, 600))
            self.assertEqual(self.addresses(opened)[5:], [])

        # The dashboard never left: one load, nothing retried, nothing asked of
        # the other origin.
        self.assertEqual(len(server.gets("/dashboard")), 1)
        self.assertEqual([r for r in server.requests[requests:] if r[1] != "/report-page" and r[1] != "/report"],
                         [])
        self.assertEqual(other.requests, [])
        self.assertEqual(self.desktop.title(window), "Tovane")
        self.assertTrue(program.running())

    def test_one_click_opens_one_window_even_after_an_await(self):
        server, program, opened, window = self.dashboard()

        with self.subTest("await fetch() then window.open()"):
            self.click_row(window, 4)
            self.assertTrue(wait_for(lambda: server.reports_of(kind="opened"), what="window.open()")[0]["popup"])
            popup = wait_for(lambda: self.desktop.windows(name="Sign in.*"), what="the pop-up")[0]
            self.assertEqual(self.desktop.geometry(popup), (420, 520))

        with self.subTest("Ctrl+W closes the pop-up"):
            self.click(popup, 210, 400)
            self.key("ctrl+w")
            wait_for(lambda: not self.desktop.windows(name="Sign in.*"), what="the pop-up to close")
            self.assertTrue(program.running())

        with self.subTest("twenty window.open() in one click: one window"):
            self.click_row(window, 5)
            self.assertEqual(wait_for(lambda: server.reports_of(kind="many"), what="the loop")[0]["opened"], 1)
            many = wait_for(lambda: self.desktop.windows(name="Many.*"), what="the one window")
            self.assertEqual(len(many), 1)
            self.assertEqual(len(server.gets("/many")), 1)
            self.desktop.close(many[0])
            wait_for(lambda: not self.desktop.windows(name="Many.*"), what="the window to close")

        with self.subTest("twenty links in one click: one hand-off"):
            self.click_row(window, 6)
            wait_for(lambda: server.reports_of(kind="links"), what="the loop")
            wait_for(lambda: self.addresses(opened), what="the browser")
            # The engine may still be delivering the loop's requests: a click
            # made before they all arrived would lend them its activation. Then
            # a later click's hand-off comes after anything the first one made.
            time.sleep(2)
            self.click_row(window, 3)
            wait_for(lambda: MAIL in self.addresses(opened), what="the mail client")
            self.assertEqual(self.addresses(opened), [f"{OTHER}/link?0", MAIL])

        # Closing `main` ends the program with a pop-up open.
        self.click_row(window, 4)
        wait_for(lambda: self.desktop.windows(name="Sign in.*"), what="a pop-up")
        self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)
        self.assertNotIn("Sanitizer", program.stderr)
        self.assertNotIn("runtime error", program.stderr)

    def test_a_popup_is_a_whole_window(self):
        bus = self.bus()
        server, program, opened = self.start({"/dashboard": ("text/html", DASHBOARD)}, bus=bus)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard's load")

        # Its server is down: the failure page, with the bar naming its host.
        self.click_row(window, 7)
        popup = wait_for(lambda: self.desktop.windows(name="(Tovane can.t reach the service|The service isn.t answering).*"),
                         timeout=60, what="the failure page in the pop-up")[0]
        self.assertEqual(self.desktop.geometry(popup), (700, 500))
        # Where it is shows in its title; the way back is the program's window's.
        self.assertIn(f"127.0.0.1:{OTHER_PORT}", self.desktop.title(popup))
        self.assertIsNone(bus.find(APP, "push button", name="Back to Tovane"))

        with self.subTest("Ctrl+F finds text in it"):
            self.click(popup, 350, 450)
            self.key("ctrl+f")
            wait_for(lambda: bus.find(APP, "text"), what="the find bar")
            self.desktop.x(["xdotool", "type", "--delay", "50", "get an answer"], check=True)
            count = wait_for(lambda: bus.find(APP, "label", contains="match"), what="the match count")
            self.assertEqual(count["name"], "1 match")
            self.key("Escape")

        with self.subTest("it retries by itself and shows the page when the server answers"):
            self.other_server({"/signin": ("text/html", simple_page("Other sign-in"))})
            wait_for(lambda: self.desktop.windows(name="Other sign-in.*"), timeout=60, what="the page")
        self.assertTrue(program.running())

    def test_a_script_leads_the_window_away_and_back_to_tovane(self):
        bus = self.bus()
        page = ("<!doctype html><title>Dashboard</title>" + REPORT +
                "<script>report({kind: 'load'}); if (!sessionStorage.left) { sessionStorage.left = 1;"
                f" setTimeout(() => location.href = '{OTHER}/idp', 300); }}</script>")
        server, program, opened = self.start({"/dashboard": ("text/html", page)}, bus=bus)
        other = self.other_server({"/idp": ("text/html", simple_page("Identity provider"))})
        window = self.main_window()[0]

        wait_for(lambda: other.gets("/idp"), what="the other site's page")
        bar = wait_for(lambda: bus.find(APP, "label", name=f"127.0.0.1:{OTHER_PORT}"), what="the bar")
        self.assertEqual(self.desktop.title(window), "Tovane")
        self.assertEqual(self.addresses(opened), [])

        self.click_at(wait_for(lambda: bus.find(APP, "push button", name="Back to Tovane"), what="the button"))
        wait_for(lambda: len(server.reports_of(kind="load")) == 2, what="the dashboard again")
        wait_for(lambda: bus.find(APP, "label", name=bar["name"]) is None, what="the bar to go")

    def test_plain_http_is_never_requested(self):
        plain = PlainServer(PLAIN_PORT)
        self.addCleanup(plain.close)
        bus = self.bus()
        target = "/sign-in"
        page = ("<!doctype html><title>Dashboard</title>" + REPORT +
                "<script>report({kind: 'load'}); if (!sessionStorage.left) { sessionStorage.left = 1;"
                f" setTimeout(() => location.href = '{target}', 300); }}</script>")
        server, program, opened = self.start({
            "/dashboard": ("text/html", page),
            "/sign-in": redirect_to(f"{PLAIN}/callback"),
        }, bus=bus)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard")

        # The failure page says why, under the bar that names the host.
        wait_for(lambda: bus.find(APP, "label", name=f"127.0.0.1:{PLAIN_PORT}"), what="the bar")
        self.click(window, 640, 700)
        self.key("ctrl+f")
        wait_for(lambda: bus.find(APP, "text"), what="the find bar")
        self.desktop.x(["xdotool", "type", "--delay", "50", "not secure"], check=True)
        count = wait_for(lambda: bus.find(APP, "label", contains="match"), what="the match count")
        self.assertNotEqual(count["name"], "No matches")

        self.assertEqual(plain.paths, [])
        self.assertEqual(self.addresses(opened), [])
        self.assertTrue(program.running())

    def test_a_clicked_script_to_plain_http_goes_to_the_browser_and_an_unclicked_one_says_why(self):
        plain = PlainServer(PLAIN_PORT)
        self.addCleanup(plain.close)
        bus = self.bus()
        page = ("<!doctype html><title>Dashboard</title>" + REPORT +
                "<body style='margin:0;height:100vh'><h1>Dashboard</h1><script>"
                f"addEventListener('click', () => {{ location = '{PLAIN}/clicked'; }});"
                f"addEventListener('load', () => setTimeout(() => {{ location = '{PLAIN}/unclicked';"
                " report({kind: 'tried'}); }, 300));</script></body>")
        server, program, opened = self.start({"/dashboard": ("text/html", page)}, bus=bus)
        window = self.main_window()[0]

        # Without a click: not opened, and the window's own bar says why.
        wait_for(lambda: server.reports_of(kind="tried"), what="the unclicked attempt")
        bar = wait_for(lambda: bus.find(APP, "label", contains="over plain http"), what="the bar")
        self.assertIn(f"127.0.0.1:{PLAIN_PORT}", bar["name"])
        self.assertEqual(self.addresses(opened), [])

        # A click whose script goes there: the browser gets it, the window stays.
        self.click(window, 640, 700)
        wait_for(lambda: self.addresses(opened) == [f"{PLAIN}/clicked"], what="the browser")
        self.assertEqual(plain.paths, [], "the program itself never asks plain http")
        self.assertEqual(self.desktop.title(window), "Tovane")
        self.assertEqual(len(server.gets("/dashboard")), 1)

        # The bar's own button is a click too.
        self.click_at(wait_for(lambda: bus.find(APP, "push button", name="Open in Browser"), what="the button"))
        wait_for(lambda: self.addresses(opened)[1:] == [f"{PLAIN}/unclicked"], what="the browser again")
        wait_for(lambda: bus.find(APP, "label", contains="over plain http") is None, what="the bar to go")
        self.assertTrue(program.running())

    # The address sanitizer keeps freed memory in quarantine and maps shadow
    # memory beside it: the program's memory says nothing there, and 300
    # attempts outlast the test's time.
    @unittest.skipIf("ASAN_OPTIONS" in os.environ, "memory figures mean nothing under the address sanitizer")
    def test_refused_navigations_keep_nothing(self):
        """300 navigations the window refuses, each with a 2 MB document the
        page made and lets go of, as a careful page does: the program's memory
        (its engine processes too) stays where it was, and nothing shows."""
        plain = PlainServer(PLAIN_PORT)
        self.addCleanup(plain.close)
        go = []
        page = ("<!doctype html><title>Dashboard</title>" + REPORT +
                "<body><h1>Dashboard</h1><script>"
                "const kinds = [() => { const url = URL.createObjectURL(new Blob(['<h1>Not the dashboard</h1>'"
                " + ' '.repeat(2e6)], {type: 'text/html'})); location = url;"
                " setTimeout(() => URL.revokeObjectURL(url), 1000); },"
                f" () => {{ location = '{PLAIN}/refused'; }},"
                " () => { location = 'data:text/html,<h1>Not the dashboard</h1>'; }];"
                "async function run() { while ((await (await fetch('/go')).text()) !== '1')"
                " await new Promise((r) => setTimeout(r, 200));"
                " for (let i = 0; i < 300; ++i) { kinds[i % 3](); await new Promise((r) => setTimeout(r, 50)); }"
                " await new Promise((r) => setTimeout(r, 2000));"
                " report({kind: 'done', title: document.title, path: location.pathname}); }"
                "addEventListener('load', () => { report({kind: 'load'}); run(); });</script></body>")
        server, program, opened = self.start({
            "/dashboard": ("text/html", page),
            "/go": lambda handler: handler._send(200, "text/plain", "1" if go else "0"),
        })
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard")
        time.sleep(3)  # the engine's start-up settles; only a baseline, no timing is tested
        before = tree_memory(program.process.pid)
        go.append(True)
        done = wait_for(lambda: server.reports_of(kind="done"), timeout=300, what="300 attempts")[0]
        time.sleep(3)
        after = tree_memory(program.process.pid)
        print(f"\nmemory of the program's processes: {before // 1024} MB before, "
              f"{after // 1024} MB after 300 refused navigations")
        self.assertEqual((done["title"], done["path"]), ("Dashboard", "/dashboard"))
        self.assertEqual(self.desktop.title(window), "Tovane")
        self.assertEqual(plain.paths, [])
        self.assertEqual(self.addresses(opened), [])
        self.assertLess(after - before, 100 * 1024, f"{before} kB before, {after} kB after")
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
