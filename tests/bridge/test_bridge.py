"""The page-to-host bridge in the real engine under Xvfb, with the program's
real permission grant.

BridgeInShell runs the shell-level test program (bridge_window): a local test
page in the window labelled "main" and in one labelled "other", a remote page
in a third window, and a remote frame inside the main window's page.
RemoteDashboard runs the real program against a dashboard that probes for the
bridge.
"""

import base64
import json
import os
import re
import socket
import struct
import tempfile
import unittest
import urllib.parse
import zlib

from harness import PROGRAM, CERT, KEY, E2ETestCase, Program, wait_for

BRIDGE_WINDOW = os.environ.get("BRIDGE_WINDOW", "")
BRIDGE_WINDOW_EVERYWHERE = os.environ.get("BRIDGE_WINDOW_EVERYWHERE", "")
GRANT = os.environ.get("BRIDGE_GRANT", "")
ICON = os.environ.get("BRIDGE_TEST_IMAGE", "")

with open(GRANT, encoding="utf-8") if GRANT else open(os.devnull) as grant_file:
    GRANTED = json.load(grant_file)["operations"] if GRANT else []
# Every granted operation and one that is not granted.
ATTEMPTED = GRANTED + ["window:set_title"]

# A remote page that looks for the bridge by every road a page has, tries
# every operation on each, waits a while for any answer and reports.
PROBE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title></head><body>
<script>
"use strict";
(async () => {
  const operations = %s;
  const where = new URLSearchParams(location.search).get("where") || "dashboard";
  const found = {global: typeof window.__SHELL_BRIDGE__};
  for (const name of ["parent", "top"]) {
    try { found[name] = typeof window[name].__SHELL_BRIDGE__; } catch (error) { found[name] = "blocked"; }
  }
  found.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                          window.webkit.messageHandlers.shellBridge);
  let replies = 0;
  document.addEventListener("shell-bridge-reply", () => { replies++; });
  const documents = [document];
  let parentDocument = "blocked";
  if (window.parent !== window) {
    try { documents.push(window.parent.document); parentDocument = "reached"; } catch (error) {}
  }
  const outcomes = {};
  const attempt = async (op, index) => {
    const args = op === "window:set_title" ? {title: "changed by a remote page"} : {};
    const detail = (index + 1) + " " + JSON.stringify({op: op, args: args});
    for (const target of documents) target.dispatchEvent(new CustomEvent("shell-bridge-call", {detail: detail}));
    if (window.__SHELL_BRIDGE__) {
      try { await window.__SHELL_BRIDGE__.invoke(op, args); outcomes[op] = "allowed"; }
      catch (error) { outcomes[op] = error.code || "error"; }
    } else {
      outcomes[op] = "unreachable";
    }
  };
  // "sequential": one call at a time, so that none is turned away as busy.
  if (new URLSearchParams(location.search).has("sequential")) {
    for (const [index, op] of operations.entries()) await attempt(op, index);
  } else {
    await Promise.all(operations.map(attempt));
  }
  // Any answer would come within moments; allow plenty.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  fetch("/report", {method: "POST", body: JSON.stringify({
    kind: "probe", where: where, found: found, parent_document: parentDocument,
    replies: replies, outcomes: outcomes})});
})();
</script></body></html>
""" % json.dumps(ATTEMPTED)


def png_declaring(width, height):
    """A PNG of a few dozen bytes whose header declares width x height RGBA pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc/%d/status" % pid)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class BridgeTestCase(E2ETestCase):
    def expect_unreachable(self, probe):
        """The probe found no road to the bridge and got no answer."""
        self.assertEqual(probe["found"], {"global": "undefined", "parent": probe["found"]["parent"],
                                          "top": probe["found"]["top"], "handler": "undefined"})
        self.assertIn(probe["found"]["parent"], ("undefined", "blocked"))
        self.assertIn(probe["found"]["top"], ("undefined", "blocked"))
        self.assertEqual(probe["replies"], 0)
        self.assertEqual(set(probe["outcomes"]), set(ATTEMPTED))
        self.assertEqual(set(probe["outcomes"].values()), {"unreachable"})


class BridgeInShell(BridgeTestCase):
    def setUp(self):
        if not BRIDGE_WINDOW:
            self.fail("BRIDGE_WINDOW is not set; run the tests through ctest")
        super().setUp()

    def test_calls_from_local_and_remote_content(self):
        port = free_port()
        server = self.server(port=port, routes={"/probe.html": ("text/html", PROBE_PAGE)})
        origin = f"https://127.0.0.1:{port}"
        bomb = png_declaring(20000, 20000)
        with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as bomb_file:
            bomb_file.write(bomb)
        bomb_path = bomb_file.name
        self.addCleanup(os.unlink, bomb_path)
        main_query = (f"role=main&server={origin}&image={ICON}&bomb_path={urllib.parse.quote(bomb_path)}"
                      f"&bomb={urllib.parse.quote(base64.b64encode(bomb).decode())}")
        other_query = f"role=other&server={origin}&ops={','.join(ATTEMPTED)}"
        program = self.program(path=BRIDGE_WINDOW, args=[origin, CERT, main_query, other_query])

        main = wait_for(lambda: server.reports_of(kind="main"), timeout=120, what="the main page's report")[0]
        self.assertNotIn("error", main)
        results = main["results"]
        window = self.desktop.windows(name="Bridge main")[0]

        with self.subTest("images are refused by their declared size before they take memory"):
            for name in ("bomb_bytes", "bomb_path"):
                self.assertEqual((results[name]["ok"], results[name]["code"]), (False, "invalid"), name)
                self.assertIn("4096 x 4096", results[name]["message"], name)
            # 20000 x 20000 RGBA is 1.6 GB; the whole program stays far below.
            self.assertLess(peak_memory_kib(program.process.pid), 800 * 1024)

        with self.subTest("reads granted to local content in main"):
            expected_values = {
                "name": "Tovane", "version": "0.1.0", "identifier": "com.tovane.desktop",
                "shell_version": "0.1.0", "multiple_windows": True, "title": "Bridge main",
                "other_title": "Bridge other", "decorated": True,
                "join": "/srv/b/c.txt", "basename": "c", "extname": ".txt", "dirname": "/srv/b",
                "is_absolute": False, "scale": 1,
                "blank_size": {"width": 2, "height": 3},
                "icon_size": {"width": 32, "height": 32},
                "red_rgba": {"width": 1, "height": 1, "rgba": "/wAA/w=="},
                "close": None, "emit": 1, "emit_to_main": 1, "emit_to_other": 0,
                "unlisten": None, "emit_unheard": 0, "remove_app_listener": None,
                "after_flood": "0.1.0", "maximized_before": False, "toggle": None,
                "maximized_after": True, "theme": "dark",
            }
            for name, value in expected_values.items():
                self.assertEqual(results[name], {"ok": True, "value": value}, name)
            self.assertEqual(sorted(results["windows"]["value"]), ["main", "other", "remote"])
            self.assertEqual(len(results["webviews"]["value"]), 3)
            self.assertEqual(results["home"], {"ok": True, "value": program.home})
            self.assertEqual(results["blank_rgba"], 2 * 3 * 4)
            self.assertEqual(results["received"], [{"n": 1}, {"n": 2}])
            for size in ("inner_size", "webview_size"):
                self.assertGreater(results[size]["value"]["width"], 0, size)

        with self.subTest("every other granted read answers with the window's own values"):
            reads = results["reads"]
            failed = {op: outcome for op, outcome in reads.items()
                      if op != "webview:toggle_devtools" and not outcome["ok"]}
            self.assertEqual(failed, {})
            value = {op: outcome["value"] for op, outcome in reads.items() if op != "webview:toggle_devtools"}
            self.assertEqual([o["value"] for o in reads["webview:toggle_devtools"]], [True, False])
            for op, expected in (("app:packaging_type", None), ("window:activity_name", None),
                                 ("window:scene_name", None), ("window:is_fullscreen", False),
                                 ("window:is_minimized", False), ("window:is_always_on_top", False),
                                 ("window:is_resizable", True), ("window:is_maximizable", True),
                                 ("window:is_minimizable", True), ("window:is_closable", True),
                                 ("window:is_visible", True), ("window:is_enabled", True),
                                 ("webview:position", {"x": 0, "y": 0}),
                                 ("path:resolve", os.path.join(os.getcwd(), "b"))):
                self.assertEqual(value[op], expected, op)
            self.assertIsInstance(value["window:is_focused"], bool)
            screen = {"position": {"x": 0, "y": 0}, "size": {"width": self.screen[0], "height": self.screen[1]},
                      "scale_factor": 1}
            monitor = value["window:primary_monitor"]
            self.assertEqual({k: monitor[k] for k in screen}, screen)
            self.assertEqual(value["window:available_monitors"], [monitor])
            self.assertEqual(value["window:current_monitor"], monitor)
            self.assertEqual(value["window:monitor_from_point"], monitor)
            # The page's window as the X server has it: the client area's
            # corner, and the frame around it.
            info = self.desktop.x(["xwininfo", "-id", window])
            corner = {"x": int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                      "y": int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))}
            self.assertEqual(value["window:inner_position"], corner)
            outer, inner = value["window:outer_position"], results["inner_size"]["value"]
            self.assertLessEqual((outer["x"], outer["y"]), (corner["x"], corner["y"]))
            self.assertGreater(value["window:outer_size"]["height"], inner["height"])
            self.assertGreaterEqual(value["window:outer_size"]["width"], inner["width"])
            pointer = value["window:cursor_position"]
            self.assertTrue(0 <= pointer["x"] < self.screen[0] and 0 <= pointer["y"] < self.screen[1], pointer)

        with self.subTest("refusals and malformed calls get the bridge's error"):
            expected_codes = {
                "set_title": "denied", "unknown_operation": "denied",
                "menu": "unsupported", "tray": "unsupported",
                "no_such_window": "invalid", "unknown_directory": "invalid",
                "operation_not_a_string": "invalid", "args_not_an_object": "invalid",
                "args_an_array": "invalid", "missing_argument": "invalid", "wrong_type": "invalid",
                "wrong_item_type": "invalid", "bad_event_name": "invalid", "unsendable_args": "invalid",
                "oversized": "invalid", "too_deep": "invalid", "bad_image": "invalid", "huge_image": "invalid",
                "bomb_bytes": "invalid", "bomb_path": "invalid",
                "closed_size": "invalid", "close_again": "invalid", "unlisten_again": "invalid",
                "remove_app_listener_again": "invalid",
            }
            for name, code in expected_codes.items():
                self.assertFalse(results[name]["ok"], name)
                self.assertEqual(results[name]["code"], code, name)
                self.assertTrue(results[name]["message"], name)
            self.assertIn("not supported on this platform", results["menu"]["message"])
            # Refused in the page (its own words), not by the host.
            for name in ("utf8_over_limit", "emoji_over_limit", "oversized"):
                self.assertEqual((results[name]["ok"], results[name]["code"]), (False, "invalid"), name)
                self.assertIn("too large to send", results[name]["message"], name)
            for name in ("utf8_at_limit", "emoji_at_limit"):
                self.assertEqual(results[name], {"ok": True, "same": True}, name)
            raw = {key: (reply["ok"], reply.get("error", {}).get("code")) for key, reply in results["raw"].items()}
            self.assertEqual(raw, {"9001": (False, "invalid"), "9002": (False, "invalid"),
                                   "9003": (False, "invalid"), "9004": (False, "invalid"),
                                   "9005": (False, "denied"), "9006": (True, None)})

        with self.subTest("a flood is answered in full, the excess as busy"):
            flood = results["flood"]
            self.assertEqual(flood["answered"], 3000)
            self.assertGreater(flood["ok"], 0)
            self.assertGreater(flood["busy"], 0)
            self.assertEqual(flood["ok"] + flood["busy"], 3000)

        with self.subTest("the window really maximised and kept its title"):
            state = wait_for(lambda: (lambda s: s if "_NET_WM_STATE_MAXIMIZED_VERT" in s else None)(
                self.desktop.wm_state(window)), what="the maximised state")
            self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", state)
            self.assertEqual(self.desktop.title(window), "Bridge main")

        with self.subTest("a window with another label is refused everything"):
            other = wait_for(lambda: server.reports_of(kind="other"), what="the other page's report")[0]
            self.assertNotIn("error", other)
            self.assertEqual(set(other["results"]), set(ATTEMPTED))
            for op, outcome in other["results"].items():
                self.assertEqual((outcome["ok"], outcome["code"]), (False, "denied"), op)

        with self.subTest("a remote frame inside the local page cannot reach the bridge"):
            frame = wait_for(lambda: server.reports_of(kind="probe", where="frame"),
                             timeout=60, what="the frame's report")[0]
            self.expect_unreachable(frame)
            self.assertEqual(frame["found"]["parent"], "blocked")
            self.assertEqual(frame["parent_document"], "blocked")

        with self.subTest("a remote page in its own window cannot reach the bridge"):
            remote = wait_for(lambda: server.reports_of(kind="probe", where="dashboard"),
                              timeout=60, what="the remote window's report")[0]
            self.expect_unreachable(remote)

        with self.subTest("nothing the refused calls asked for happened"):
            self.assertEqual(self.desktop.title(window), "Bridge main")
            self.assertEqual(self.desktop.windows(name="Bridge other") != [], True)
            remote_window = self.desktop.windows(name="Bridge remote")[0]
            self.assertNotIn("MAXIMIZED", self.desktop.wm_state(remote_window))

        # Closing the windows ends the program normally, with nothing for the
        # sanitizers (in the debug build) to report.
        self.assertTrue(program.running())
        for window in [self.desktop.windows(name=title)[0] for title in ("Bridge main", "Bridge other", "Bridge remote")]:
            self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)
        self.assertNotIn("Sanitizer", program.stderr)
        self.assertNotIn("runtime error", program.stderr)


class RemotePageWithTheScripts(BridgeTestCase):
    """A test build that injects the bridge's scripts into every page: a remote
    page in "main" gets the whole bridge, and the host still refuses it."""

    def test_host_refuses_a_remote_page_that_reaches_it(self):
        if not BRIDGE_WINDOW_EVERYWHERE:
            self.fail("BRIDGE_WINDOW_EVERYWHERE is not set; run the tests through ctest")
        port = free_port()
        server = self.server(port=port, routes={"/probe.html": ("text/html", PROBE_PAGE)})
        origin = f"https://127.0.0.1:{port}"
        main = origin + "/probe.html?where=main&sequential"
        program = self.program(path=BRIDGE_WINDOW_EVERYWHERE, args=[origin, CERT, main, "-"])
        probe = wait_for(lambda: server.reports_of(kind="probe", where="main"), timeout=120,
                         what="the main window's report")[0]
        # The page has the bridge, and its calls reach the host...
        self.assertEqual(probe["found"]["global"], "object")
        self.assertGreater(probe["replies"], 0)
        # ...which refuses every one, granted to "main" or not.
        self.assertEqual(probe["outcomes"], {op: "denied" for op in ATTEMPTED})
        window = self.desktop.windows(name="Bridge main")[0]
        self.assertEqual(self.desktop.title(window), "Bridge main")
        self.assertNotIn("MAXIMIZED", self.desktop.wm_state(window))
        self.assertTrue(program.running())


class PopupsWithTheScripts(BridgeTestCase):
    """The same test build: pop-ups of main's local page, one remote and one
    blank, of the local page's origin, with a document the page writes, share
    main's web process and content manager and get the whole bridge. The host knows them by their own
    web views and refuses every call; main's local page keeps working."""

    def test_host_refuses_every_call_from_a_popup(self):
        if not BRIDGE_WINDOW_EVERYWHERE:
            self.fail("BRIDGE_WINDOW_EVERYWHERE is not set; run the tests through ctest")
        port = free_port()

        def mark_probed(handler):
            where = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get("where", [""])[0]
            handler._send(200, "text/plain", "yes" if server.reports_of(kind="probe", where=where) else "no",
                          {"Access-Control-Allow-Origin": "*"})

        server = self.server(port=port, routes={"/probe.html": ("text/html", PROBE_PAGE), "/probed": mark_probed})
        origin = f"https://127.0.0.1:{port}"
        program = self.program(path=BRIDGE_WINDOW_EVERYWHERE,
                               args=[origin, CERT, f"role=popups&server={origin}&ops={','.join(ATTEMPTED)}", "-"])
        ready = wait_for(lambda: server.reports_of(kind="popups-ready"), timeout=120, what="the opener's report")[0]
        self.assertEqual(ready["bridge"], "object")
        window = self.desktop.windows(name="Bridge main")[0]

        for click, where in ((1, "remote-popup"), (2, "blank-popup")):
            with self.subTest(where):
                self.desktop.x(["xdotool", "mousemove", "--window", window, "40", "40", "click", "1"], check=True)
                probe = wait_for(lambda: server.reports_of(kind="probe", where=where), timeout=60,
                                 what=f"the {where}'s probe")[0]
                # The pop-up has the bridge's scripts, and its calls reach the
                # host: "denied" is the host's answer alone.
                self.assertEqual(probe["found"]["global"], "object")
                self.assertGreater(probe["replies"], 0)
                self.assertEqual(probe["outcomes"], {op: "denied" for op in ATTEMPTED})
                if where == "blank-popup":
                    self.assertEqual(probe["url"], "about:blank")
                # Main's local page, in the same web process, is still answered.
                opener = wait_for(lambda: server.reports_of(kind="popups", click=click), timeout=60,
                                  what="the opener's calls")[0]
                self.assertEqual({key: opener.get(key) for key in ("name", "title", "maximized", "error")},
                                 {"name": {"ok": True, "value": "Tovane"},
                                  "title": {"ok": True, "value": "Bridge main"},
                                  "maximized": {"ok": True, "value": False}, "error": None})

        # Nothing a pop-up asked for happened to main.
        self.assertEqual(self.desktop.title(window), "Bridge main")
        self.assertNotIn("MAXIMIZED", self.desktop.wm_state(window))
        self.assertTrue(program.running())


class BackAndForward(BridgeTestCase):
    def test_a_page_gone_back_to_still_hears_its_events(self):
        port = free_port()
        server = self.server(port=port, routes={"/probe.html": ("text/html", PROBE_PAGE)})
        origin = f"https://127.0.0.1:{port}"
        self.program(path=BRIDGE_WINDOW, args=[origin, CERT, f"/history.html?server={origin}", "-"])
        report = wait_for(lambda: server.reports_of(kind="history"), timeout=120, what="the history page's report")[0]
        self.assertNotIn("error", report)
        self.assertEqual((report["reached"], report["heard"]), (1, [{"n": 1}]), report)
        # The local page was loaded afresh, not kept in the cache.
        self.assertFalse(report["restored"])


class PopupOfLocalPage(BridgeTestCase):
    """Pop-ups of a local page in main are not main: they never show the local
    origin, whose pages carry the bridge, and have no road to it."""

    def setUp(self):
        if not BRIDGE_WINDOW:
            self.fail("BRIDGE_WINDOW is not set; run the tests through ctest")
        super().setUp()

    def test_popups_get_no_bridge(self):
        port = free_port()

        def mark_probed(handler):
            handler._send(200, "text/plain", "yes" if server.reports_of(kind="probe", where="popup") else "no",
                          {"Access-Control-Allow-Origin": "*"})

        server = self.server(port=port, routes={"/probe.html": ("text/html", PROBE_PAGE), "/probed": mark_probed})
        origin = f"https://127.0.0.1:{port}"
        ops = ",".join(ATTEMPTED)
        program = self.program(path=BRIDGE_WINDOW, args=[origin, CERT, f"role=opener&server={origin}&ops={ops}",
                                                         f"role=other&server={origin}&ops={ops}"])
        opener = wait_for(lambda: server.reports_of(kind="opener"), timeout=120, what="the opener's report")[0]
        self.assertEqual(opener["bridge"], "object")
        window = self.desktop.windows(name="Bridge main")[0]

        def click():
            # The program's other windows open a step aside and may lie over
            # this one's corner: it comes to the front first.
            self.desktop.x(["xdotool", "windowactivate", "--sync", window], check=True)
            self.desktop.x(["xdotool", "mousemove", "--window", window, "40", "40", "click", "1"], check=True)

        with self.subTest("a pop-up of the local origin is refused"):
            click()
            self.assertEqual(wait_for(lambda: server.reports_of(kind="opened", click=1))[0]["popup"], False)

        with self.subTest("a remote pop-up cannot reach the bridge, nor be sent to the local origin"):
            click()
            self.assertEqual(wait_for(lambda: server.reports_of(kind="opened", click=2))[0]["popup"], True)
            probe = wait_for(lambda: server.reports_of(kind="probe", where="popup"), timeout=60,
                             what="the remote pop-up's probe")[0]
            self.expect_unreachable(probe)
            self.assertEqual(probe["found"]["parent"], "undefined")
            wait_for(lambda: server.reports_of(kind="sent-away"), timeout=60, what="the attempt to send it away")
            # The shell refused that navigation: the pop-up never loads the local page.
            wait_for(lambda: 'refused to open an address of scheme "app"'
                     in program.stderr_so_far(), timeout=60, what="the shell's refusal")
            self.assertEqual(server.reports_of(kind="popup"), [])

        with self.subTest("a blank pop-up of the local page has no bridge"):
            click()
            blank = wait_for(lambda: server.reports_of(kind="blank"), timeout=60, what="the blank pop-up")[0]
            self.assertEqual((blank["url"], blank["global"], blank["replies"]), ("about:blank", "undefined", 0))

        self.assertEqual(server.reports_of(kind="popup"), [])
        self.assertEqual(self.desktop.title(window), "Bridge main")
        self.assertTrue(program.running())


class RemoteDashboard(BridgeTestCase):
    def test_dashboard_is_refused_every_operation(self):
        server = self.server(routes={"/dashboard": ("text/html", PROBE_PAGE)})
        program = self.program()
        window = self.main_window()[0]
        probe = wait_for(lambda: server.reports_of(kind="probe"), timeout=60, what="the dashboard's report")[0]
        self.expect_unreachable(probe)
        self.assertEqual(self.desktop.title(window), "Tovane")
        self.assertNotIn("MAXIMIZED", self.desktop.wm_state(window))
        self.assertEqual(self.desktop.geometry(window), (1280, 800))
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
