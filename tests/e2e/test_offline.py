"""The offline notice bar in the real program: where and when the injected
script runs. (The bar on a load with no network route: test_offline_load.)"""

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


if __name__ == "__main__":
    unittest.main()
