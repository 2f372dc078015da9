"""Recovery when the network comes and goes, in the real program and a
network namespace of its own (recovery_namespace.py). Where namespaces
cannot be made, the test is skipped (and CTest says so)."""

import json
import subprocess
import unittest

from harness import E2ETestCase, skip_without_network_namespaces


class NetworkChange(E2ETestCase):

    def setUp(self):
        skip_without_network_namespaces(self)
        super().setUp()

    def test_a_network_change_leaves_a_dashboard_shown_after_a_failure_alone(self):
        run = subprocess.run(
            ["unshare", "--net", "--", "/usr/bin/python3", "-m", "recovery_namespace", self.desktop.display],
            capture_output=True, text=True, timeout=240)
        lines = run.stdout.strip().splitlines()
        self.assertTrue(lines, f"no output; status {run.returncode}; stderr: {run.stderr}")
        result = json.loads(lines[-1])
        self.assertNotIn("error", result, result)
        # The load a retry made, and F5's: the network change reloaded nothing.
        self.assertEqual((result["dashboard_gets"], result["loads"]), (2, 2), result)


if __name__ == "__main__":
    unittest.main()
