"""The offline notice bar in the real program: where and when the injected
script runs, and the bar on a load with no network route."""

import json
import subprocess
import unittest

from harness import E2ETestCase, wait_for

BAR = "#tovane-offline-banner"

# The first script in each page's head: reports how many bars the document
# holds whenever the page sees "offline" or "online", and at DOMContentLoaded
# ("ready"), numbered in the document's order (beacons may arrive in any
# order). Listeners run in the order they were added, so a bar seen by the
# page's own "offline" listener was put there by a listener added earlier.
PROBE = """<script>
var probes = 0;
function probe(event) {
  navigator.sendBeacon('/report', JSON.stringify({
    kind: 'probe', seq: probes++, event: event.type, path: location.pathname, frame: window !== top,
    bar: document.querySelectorAll('%s').length}));
}
addEventListener('offline', probe);
addEventListener('online', probe);
</script>""" % BAR


def page(title, body, script):
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title>{PROBE}</head>
<body>{body}<script>
addEventListener('DOMContentLoaded', function () {{
  probe({{type: 'ready'}});
  {script}
}});
</script></body></html>
"""


ROUTES = {
    # Goes offline and online again, then moves on to /next once its frame
    # has done the same.
    "/dashboard": ("text/html", page(
        "Dashboard",
        "<iframe src=\"/frame\"></iframe><script>addEventListener('message', function (m) {"
        " if (m.data === 'frame-done') location.href = '/next'; });</script>",
        "dispatchEvent(new Event('offline')); dispatchEvent(new Event('online'));")),
    "/frame": ("text/html", page(
        "Frame", "<p>frame</p>",
        "dispatchEvent(new Event('offline'));"
        " addEventListener('load', function () { parent.postMessage('frame-done', '*'); });")),
    "/next": ("text/html", page("Next", "<p>next</p>", "dispatchEvent(new Event('offline'));")),
}

# (event, frame, bars seen) per document, in order.
EXPECTED = {
    "/dashboard": [("ready", False, 0), ("offline", False, 1), ("online", False, 0)],
    "/frame": [("ready", True, 0), ("offline", True, 0)],
    "/next": [("ready", False, 0), ("offline", False, 1)],
}

# Reports the bar as the page finds it at DOMContentLoaded.
OFFLINE_LOAD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0"><h1>Dashboard</h1><script>
addEventListener('DOMContentLoaded', function () {
  var bars = document.querySelectorAll('%s');
  var data = {kind: 'offline-load', online: navigator.onLine, bar: bars.length,
              width: innerWidth, height: innerHeight};
  if (bars.length) {
    var box = bars[0].getBoundingClientRect(), style = getComputedStyle(bars[0]);
    data.left = box.left; data.right = box.right; data.top = box.top; data.bottom = box.bottom;
    data.background = style.backgroundColor; data.color = style.color;
    data.zIndex = style.zIndex; data.text = bars[0].textContent;
    data.inBody = bars[0].parentNode === document.body;
  }
  navigator.sendBeacon('/report', JSON.stringify(data));
});
</script></body></html>
""" % BAR


class InjectedScript(E2ETestCase):

    def test_runs_first_in_the_main_frame_only_and_again_after_navigation(self):
        server = self.server(routes=ROUTES)
        program = self.program()
        self.main_window()

        def probes():
            seen = {}
            for r in sorted(server.reports_of(kind="probe"), key=lambda r: r["seq"]):
                seen.setdefault(r["path"], []).append((r["event"], r["frame"], r["bar"]))
            return seen

        def complete():
            seen = probes()
            return all(len(seen.get(path, [])) >= len(events) for path, events in EXPECTED.items())

        try:
            wait_for(complete, timeout=60, what="every page's probes")
        except AssertionError as error:
            self.fail(f"{error}; reports so far: {probes()}")
        self.assertEqual(probes(), EXPECTED)
        self.assertEqual(len(server.gets("/frame")), 1)
        self.assertEqual(len(self.desktop.windows()), 1)
        self.assertTrue(program.running())


class RealOfflineLoad(E2ETestCase):

    def setUp(self):
        probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("cannot make a network namespace here (unshare --net: "
                          f"{probe.stderr.strip() or probe.returncode})")
        super().setUp()

    def test_bar_spans_the_bottom_edge_on_a_load_without_network(self):
        routes = {"/dashboard": ["text/html", OFFLINE_LOAD_PAGE]}
        run = subprocess.run(
            ["unshare", "--net", "--", "/usr/bin/python3", "-m", "offline_namespace",
             self.desktop.display, "offline-load"],
            input=json.dumps(routes), capture_output=True, text=True, timeout=180)
        lines = run.stdout.strip().splitlines()
        self.assertTrue(lines, f"no output; status {run.returncode}; stderr: {run.stderr}")
        result = json.loads(lines[-1])
        self.assertNotIn("error", result, result)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(result["interfaces"], ["lo"])

        report = result["report"]
        self.assertIs(report["online"], False)
        self.assertEqual(report["bar"], 1)
        self.assertTrue(report["inBody"])
        self.assertEqual(report["text"],
                         "You are offline. Tovane will reconnect when your connection returns.")
        self.assertEqual((report["left"], report["right"], report["bottom"]),
                         (0, report["width"], report["height"]))
        self.assertLess(report["top"], report["bottom"])
        self.assertEqual(report["zIndex"], "2147483647")
        self.assertEqual((report["background"], report["color"]),
                         ("rgb(143, 111, 49)", "rgb(251, 248, 243)"))


if __name__ == "__main__":
    unittest.main()
