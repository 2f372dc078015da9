"""The real program in a real window, against a local HTTPS dashboard."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (OTHER_CERT, OTHER_KEY, PROGRAM, E2ETestCase, Program, wait_for)

BAD_URL_PROGRAM = os.environ.get("E2E_BAD_URL_PROGRAM", "")
HOOK_FAIL_PROGRAM = os.environ.get("E2E_HOOK_FAIL_PROGRAM", "")


class MainWindow(E2ETestCase):
    screen = (1920, 1200)

    def test_dashboard_title_size_and_minimum(self):
        server = self.server()
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard's load report")

        self.assertEqual(len(server.gets("/dashboard")), 1)
        self.assertEqual(self.desktop.title(window), "Tovane")
        load = server.reports_of(kind="load")[0]
        self.assertEqual((load["width"], load["height"], load["dpr"]), (1280, 800, 1))
        self.assertEqual(self.desktop.geometry(window), (1280, 800))
        # The dashboard is the window's first page: no splash page came before it.
        self.assertEqual(load["history"], 1)

        # The user cannot shrink the content area below 960 x 600.
        self.desktop.x(["xdotool", "windowsize", window, "500", "300"], check=True)

        def settled():
            """The window's size once the page has seen it: (width, height)."""
            size = self.desktop.geometry(window)
            seen = [(r["width"], r["height"]) for r in server.reports_of(kind="resize")]
            return size if size in seen else None
        width, height = wait_for(settled, what="the page to see the window's new size")
        self.assertGreaterEqual(width, 960)
        self.assertGreaterEqual(height, 600)

        # Enlarging is not limited.
        self.desktop.x(["xdotool", "windowsize", window, "1700", "1100"], check=True)
        wait_for(lambda: server.reports_of(kind="resize", width=1700, height=1100),
                 what="the enlarged size")
        self.assertTrue(program.running())

    def test_arguments_are_ignored_and_copies_are_independent(self):
        server = self.server()
        first = self.program(args=["--help", "--display=:4242", "https://example.invalid/"])
        second = self.program()
        windows = self.main_window(count=2)
        self.assertEqual(len(windows), 2)
        wait_for(lambda: len(server.gets("/dashboard")) == 2, what="two dashboard loads")

        # Closing one copy's window ends that copy only, with status 0.
        first_window = wait_for(lambda: self.desktop.x(
            ["xdotool", "search", "--onlyvisible", "--pid", str(first.process.pid)]).split(),
            what="the first copy's window")[0]
        self.desktop.close(first_window)
        self.assertEqual(first.wait(30), 0)
        self.assertTrue(second.running())
        self.assertEqual(len(self.main_window()), 1)

    def test_untrusted_certificate_is_not_loaded(self):
        server = self.server(cert=OTHER_CERT, key=OTHER_KEY)
        program = self.program()
        self.main_window()
        # The shell's retry, a second after the failure page, is refused
        # again: what followed the first refusal is over by then.
        wait_for(lambda: server.tls_failures >= 2, what="the refused TLS handshake and its retry")
        self.assertEqual(server.gets("/dashboard"), [])
        self.assertTrue(program.running())

    def test_signed_in_session_survives_a_restart(self):
        server = self.server(routes={"/dashboard": (
            "text/html", "<!doctype html><title>Dashboard</title>",
            {"Set-Cookie": "session=kept; Max-Age=86400; Secure; HttpOnly; Path=/"})})
        first = self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.gets("/dashboard"), what="the first load")
        self.desktop.close(window)
        self.assertEqual(first.wait(30), 0)

        second = self.program(home=first.home)
        wait_for(lambda: len(server.gets("/dashboard")) == 2, what="the second load")
        cookie = server.gets("/dashboard")[1][2].get("Cookie", "")
        self.assertIn("session=kept", cookie)
        self.assertTrue(second.running())


class HighDensity(E2ETestCase):
    screen = (3000, 2000)

    def test_logical_pixels_follow_the_scale_factor(self):
        server = self.server()
        self.program(env={"GDK_SCALE": "2"})
        window = self.main_window()[0]
        load = wait_for(lambda: server.reports_of(kind="load"), what="the load report")[0]
        self.assertEqual((load["width"], load["height"], load["dpr"]), (1280, 800, 2))
        self.assertEqual(self.desktop.geometry(window), (2560, 1600))


class FatalPaths(E2ETestCase):
    """Each fatal start-up path: one line on standard error, status 101, no window."""

    def expect_fatal(self, program, prefix):
        self.assertEqual(program.wait(60), 101, program.stderr)
        lines = [line for line in program.stderr.splitlines() if line.startswith(prefix)]
        self.assertEqual(len(lines), 1, program.stderr)
        self.assertGreater(len(lines[0]), len(prefix) + 2, "the error has a description")
        self.assertEqual(self.desktop.windows(), [])
        self.assertEqual(self.desktop.managed_windows(), [])

    def test_no_display(self):
        # It ends while the engine's libraries are still loading: a run of
        # starts, since one in ten used to abort as it ended.
        for _ in range(40):
            program = Program(None).start()
            self.addCleanup(program.cleanup)
            self.expect_fatal(program, "error while running the Tovane desktop app: ")

    def test_setup_hook_error(self):
        program = self.program(path=HOOK_FAIL_PROGRAM)
        self.expect_fatal(program, "Failed to setup app: ")
        self.assertIn("Failed to setup app: the test hook refused to start", program.stderr)

    def test_invalid_dashboard_address(self):
        program = self.program(path=BAD_URL_PROGRAM)
        self.expect_fatal(program, "valid app url: ")

    def test_engine_that_does_not_load(self):
        # The engine's libraries load after the window shows: one that can't
        # be loaded is said as any failed start is, not a crash.
        folder = tempfile.mkdtemp(prefix="tovane-broken-engine-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "libwebkit2gtk-4.1.so.0"), "wb") as library:
            library.write(b"not a library")
        program = self.program(env={"LD_LIBRARY_PATH": folder})
        self.expect_fatal(program, "Failed to load the web engine: ")


class EngineLibraries(unittest.TestCase):
    """The window is built before the engine's libraries load (they load
    meanwhile, on a thread of their own): the executable itself names none."""

    def test_the_program_is_not_linked_with_the_engine(self):
        dynamic = subprocess.run(["readelf", "-d", PROGRAM], capture_output=True, text=True, check=True).stdout
        needed = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertIn("libgtk-3.so.0", needed)
        for engine in ("libwebkit2gtk", "libjavascriptcoregtk", "libsoup"):
            self.assertFalse([name for name in needed if name.startswith(engine)], needed)


if __name__ == "__main__":
    unittest.main()
