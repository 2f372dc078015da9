"""The harness itself: a desktop or a Wayland compositor whose start-up
fails leaves nothing running."""

import os
import shutil
import subprocess
import unittest
from unittest import mock

import harness
import wayland


def record_processes(test, module):
    """Patches `module`'s Popen; returns the list of what it starts (killed
    at the test's end, should the code under test leave any)."""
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
    test.addCleanup(kill_leftovers)
    patch = mock.patch.object(module.subprocess, "Popen", recording_popen)
    patch.start()
    test.addCleanup(patch.stop)
    return started


def timed_out(condition, what="condition", **_):
    condition()  # the servers are up and asked once, as on a slow machine
    raise AssertionError(f"timed out waiting for {what}")


def assert_ended(test, processes):
    for process in processes:
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            test.fail(f"{process.args[0]} still runs after the failed start-up")


class DesktopStartUp(unittest.TestCase):

    def test_a_window_manager_that_never_comes_up_leaves_no_process(self):
        started = record_processes(self, harness)
        with mock.patch.object(harness, "wait_for", timed_out):
            with self.assertRaisesRegex(AssertionError, "the window manager"):
                with harness.Desktop(640, 480):
                    self.fail("the desktop started")

        servers = [p for p in started if p.args[0] in ("Xvfb", "openbox")]
        self.assertEqual([p.args[0] for p in servers], ["Xvfb", "openbox"])
        assert_ended(self, servers)


class CompositorStartUp(unittest.TestCase):

    def test_a_compositor_whose_socket_never_comes_leaves_no_process_nor_folder(self):
        if not shutil.which("weston"):
            self.skipTest("weston is not installed")
        started = record_processes(self, wayland)
        session = wayland.Weston()
        with mock.patch.object(wayland, "wait_for", timed_out):
            with self.assertRaisesRegex(AssertionError, "weston's socket"):
                with session:
                    self.fail("the compositor started")

        self.assertEqual([p.args[0] for p in started], ["weston"])
        assert_ended(self, started)
        self.assertFalse(os.path.exists(session.runtime_dir), session.runtime_dir)


# Another program's window, made and destroyed ten times a second, beside
# one that stays.
CHURN = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
passing = Gtk.Window(title="Passing")
def churn():
    global passing
    passing.destroy()
    passing = Gtk.Window(title="Passing")
    passing.show()
    return True
Gtk.Window(title="Staying").show()
GLib.timeout_add(100, churn)
Gtk.main()
"""


class WindowSearch(unittest.TestCase):

    def test_a_window_is_found_while_other_windows_come_and_go(self):
        with harness.Desktop(640, 480) as desktop:
            churn = subprocess.Popen(["/usr/bin/python3", "-c", CHURN], env=desktop.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                harness.wait_for(lambda: desktop.windows(name="Staying"), what="the staying window")
                missed = sum(1 for _ in range(100) if not desktop.windows(name="Staying"))
            finally:
                churn.kill()
                churn.wait()
            self.assertEqual(missed, 0)


if __name__ == "__main__":
    unittest.main()
