"""The harness itself: a desktop whose start-up fails leaves nothing running."""

import subprocess
import unittest
from unittest import mock

import harness


class DesktopStartUp(unittest.TestCase):

    def test_a_window_manager_that_never_comes_up_leaves_no_process(self):
        started = []
        real_popen = subprocess.Popen

        def recording_popen(*args, **kwargs):
            process = real_popen(*args, **kwargs)
            started.append(process)
            return process

        def kill_leftovers():
            for process in started:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        self.addCleanup(kill_leftovers)

        def timed_out(condition, what="condition", **_):
            condition()  # the servers are up and asked once, as on a slow machine
            raise AssertionError(f"timed out waiting for {what}")

        with mock.patch.object(harness.subprocess, "Popen", recording_popen), \
                mock.patch.object(harness, "wait_for", timed_out):
            with self.assertRaisesRegex(AssertionError, "the window manager"):
                with harness.Desktop(640, 480):
                    self.fail("the desktop started")

        servers = [p for p in started if p.args[0] in ("Xvfb", "openbox")]
        self.assertEqual([p.args[0] for p in servers], ["Xvfb", "openbox"])
        for process in servers:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                self.fail(f"{process.args[0]} still runs after the failed start-up")


if __name__ == "__main__":
    unittest.main()
