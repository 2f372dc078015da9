"""A disk that runs low during the session: the user is told before new
sign-ins are lost. Needs root (a small disk mounted over the data folder)."""

import os
import shutil
import tempfile
import unittest

from accessibility import AccessibilityBus
from harness import read_json, wait_for
from test_keys import APP, KeysTestCase, page


class LowDisk(KeysTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("mounting a small disk over the data folder needs root and unshare")
        self.bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def test_the_user_is_told_when_the_data_folders_disk_runs_low(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        home = tempfile.mkdtemp(prefix="tovane-e2e-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        data = os.path.join(home, "data", APP)
        os.makedirs(data)
        # A 64 MB disk of its own for the program's data folder, seen by the
        # program only (a mount namespace of its own).
        program, window = self.start(server, home=home, env=self.bus.env(), path="unshare", args=[
            "--mount", "--propagation", "private", "--", "sh", "-c",
            'mount -t tmpfs -o size=64m,mode=0700 tmpfs "$1" && exec "$2"', "sh",
            data, os.environ["E2E_PROGRAM"]])
        seen = f"/proc/{program.process.pid}/root{data}"
        wait_for(lambda: os.path.exists(seen) and os.statvfs(seen).f_blocks * os.statvfs(seen).f_frsize
                 <= 64 * 1024 * 1024, what="the small disk under the program's data folder")
        # Room at the start: the zoom record is written and nobody is told.
        self.key("ctrl+plus")
        wait_for(lambda: read_json(os.path.join(seen, "zoom.json")) == {"main": 110}, what="the zoom record")
        self.assertIsNone(self.bus.find(APP, "label", contains="almost full"))

        # The disk fills during the session; the next time the window gains
        # focus, the user hears it.
        disk = os.statvfs(seen)
        fill = disk.f_bavail * disk.f_frsize - 20 * 1024 * 1024
        fd = os.open(os.path.join(seen, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            os.posix_fallocate(fd, 0, fill)
        finally:
            os.close(fd)
        self.desktop.x(["xdotool", "windowminimize", "--sync", window], check=True)
        self.desktop.x(["xdotool", "windowactivate", "--sync", window], check=True)
        notice = wait_for(lambda: self.bus.find(APP, "label", contains="almost full"), timeout=30,
                          what="the notice that the disk is almost full")
        self.assertEqual(notice["name"], "The disk that holds Tovane's data is almost full. New sign-ins and "
                         "settings may not be saved until you free some space on it.")


if __name__ == "__main__":
    unittest.main()
