"""The offline notice bar in the real program on a load with no network
route: the program and its dashboard in a network namespace of their own.
Where namespaces cannot be made, the test is skipped (and CTest says so)."""

import json
import subprocess
import unittest

from harness import E2ETestCase, skip_without_network_namespaces
from test_offline import BAR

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


class RealOfflineLoad(E2ETestCase):

    def setUp(self):
        skip_without_network_namespaces(self)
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
