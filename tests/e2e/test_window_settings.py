"""The engine settings of the windows a page opens are their own: a shell
program changes its window's settings, opens a window from it as a page
would (related to it, and not), and checks the new window's (see
window_settings.cpp)."""

import os
import subprocess
import tempfile

from harness import E2ETestCase

WINDOW_SETTINGS = os.environ.get("E2E_WINDOW_SETTINGS_PROGRAM", "")


class WindowSettings(E2ETestCase):

    def test_a_setting_of_the_opener_never_reaches_an_opened_window(self):
        self.assertTrue(WINDOW_SETTINGS and os.path.exists(WINDOW_SETTINGS), "run the tests through ctest")
        home = self.enterContext(tempfile.TemporaryDirectory(prefix="tovane-e2e-"))
        env = self.desktop.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                               XDG_CACHE_HOME=os.path.join(home, "cache"),
                               XDG_CONFIG_HOME=os.path.join(home, "config"))
        result = subprocess.run([WINDOW_SETTINGS], env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-3000:])
        self.assertEqual(result.stdout, "")

