"""When the dashboard can't be shown: the failure page and its retries, the
web process ending, and website data that can't be kept."""

import glob
import io
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from PIL import Image

from harness import OTHER_CERT, OTHER_KEY, E2ETestCase, wait_for, web_processes
from test_notifications import APP, AccessibleTestCase

# The failure page's and the notices' background (the splash page's).
DARK = (0x1E, 0x13, 0x10)

SIGNED_IN = ("text/html", "<!doctype html><title>Dashboard</title><body style=\"background:#fff\">"
             "<script>addEventListener('load', function () {"
             " fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'load'})}); });</script>",
             {"Set-Cookie": "session=kept; Max-Age=86400; Secure; HttpOnly; Path=/"})


class RecoveryCase(E2ETestCase):

    def screenshot(self, window):
        png = subprocess.run(["import", "-window", window, "png:-"], env=self.desktop.env(),
                             capture_output=True).stdout
        if not png:
            return None
        return Image.open(io.BytesIO(png)).convert("RGB")

    def dark_share(self, window, box=None):
        """Share of the window's pixels (or of box's: fractions of the
        window's width and height) in the failure page's background."""
        image = self.screenshot(window)
        if image is None:
            return 0.0
        if box:
            w, h = image.size
            image = image.crop((int(box[0] * w), int(box[1] * h), int(box[2] * w), int(box[3] * h)))
        pixels = list(image.getdata())
        return sum(1 for p in pixels if p == DARK) / len(pixels)

    def failure_page_shown(self, window):
        return self.dark_share(window) > 0.8

    def web_processes(self, program):
        """PIDs of the engine's web processes below this program only."""
        return web_processes(program.process.pid)

    def kill_web_process(self, program, killed=()):
        """Kills this program's web process (every one it has, should the
        engine keep a spare) and returns the PIDs killed."""
        pids = wait_for(lambda: [p for p in self.web_processes(program) if p not in killed],
                        what="the program's web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids


class FailurePage(RecoveryCase):

    def test_service_down_at_start_then_up_loads_by_itself(self):
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: self.failure_page_shown(window), timeout=60, interval=0.5,
                 what="the failure page")

        server = self.server()
        # Retries come at most 30 s apart; no input is given.
        load = wait_for(lambda: server.reports_of(kind="load"), timeout=60,
                        what="the dashboard, loaded by itself")[0]
        # The failure page left nothing in the history.
        self.assertEqual(load["history"], 1)
        wait_for(lambda: self.dark_share(window) == 0.0, interval=0.5, what="the dashboard's pixels")
        self.assertEqual(self.desktop.windows(), [window])
        self.assertTrue(program.running())

    def test_insecure_connection_never_proceeds_and_retries(self):
        server = self.server(cert=OTHER_CERT, key=OTHER_KEY)
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: self.failure_page_shown(window), timeout=60, interval=0.5,
                 what="the failure page")
        # It tries again by itself, and is refused again.
        wait_for(lambda: server.tls_failures >= 3, timeout=60, what="retried handshakes")
        self.assertEqual(server.gets("/dashboard"), [])
        self.assertTrue(self.failure_page_shown(window))
        self.assertTrue(program.running())


class WebProcessEnds(RecoveryCase):

    def test_reloads_once_then_shows_the_failure_page_until_try_again(self):
        server = self.server()
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard")

        first = self.kill_web_process(program)
        wait_for(lambda: len(server.reports_of(kind="load")) == 2, what="the dashboard again")
        self.assertEqual(self.desktop.windows(), [window])

        # Again within a minute: the failure page, and no reload loop.
        self.kill_web_process(program, killed=first)
        wait_for(lambda: self.failure_page_shown(window), interval=0.5, what="the failure page")
        time.sleep(3)
        self.assertEqual(len(server.gets("/dashboard")), 2)
        self.assertTrue(self.failure_page_shown(window))

        # Try again (focused when the page opens) brings the dashboard back.
        self.desktop.x(["xdotool", "key", "Return"], check=True)
        wait_for(lambda: len(server.reports_of(kind="load")) == 3, what="the dashboard after Try again")
        self.assertEqual(self.desktop.windows(), [window])
        self.assertTrue(program.running())


class StoppedWebProcess(RecoveryCase):
    """A page that doesn't answer is noticed at the user's first input, and
    the first F5 brings the dashboard back."""

    @staticmethod
    def ended(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def test_one_click_names_the_stopped_page_and_one_f5_brings_the_dashboard_back(self):
        server = self.server()
        program = self.program()
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")
        stopped = wait_for(lambda: self.web_processes(program), what="the program's web process")
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
            # Never left stopped behind the test.
            self.addCleanup(lambda pid=pid: os.path.exists(f"/proc/{pid}") and os.kill(pid, signal.SIGKILL))
        self.desktop.x(["xdotool", "windowactivate", "--sync", window])
        out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
        geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) * 3 // 4

        # One click, nothing else: the bar (dark over the white page's top
        # edge) comes within the patience and the next question (6 s), with
        # room for a loaded machine.
        self.desktop.x(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        clicked = time.monotonic()
        wait_for(lambda: self.dark_share(window, (0.3, 0.0, 0.7, 0.06)) > 0.2, timeout=12, interval=0.25,
                 what="the bar over the stopped page")
        print(f"\nthe bar came {time.monotonic() - clicked:.1f} s after the click")

        # One F5: the stopped process goes and the dashboard loads again.
        self.desktop.x(["xdotool", "key", "F5"], check=True)
        wait_for(lambda: len(server.reports_of(kind="load")) == 2, timeout=30, what="the dashboard after one F5")
        wait_for(lambda: self.dark_share(window, (0.3, 0.0, 0.7, 0.06)) < 0.05, what="the bar to go")
        for pid in stopped:
            wait_for(lambda: self.ended(pid), what="the stopped web process to end")
        self.assertTrue(program.running())


class FailurePageProcessEnds(AccessibleTestCase, RecoveryCase):
    """A web process that ends at every start (a broken graphics driver, say)
    ends the failure page's too: the window must say so itself, and not spawn
    process after process for as long as it is open."""

    STOPPED = "can't show pages"

    def stopped_bar(self):
        return self.bus.find(APP, "label", contains=self.STOPPED, page_may_hang=True)

    def test_the_window_says_so_stops_and_tries_again_on_request(self):
        server = self.server()
        program = self.program(env=self.bus.env())
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard")
        killed = list(self.kill_web_process(program))
        wait_for(lambda: len(server.reports_of(kind="load")) == 2, what="the dashboard again")
        killed += self.kill_web_process(program, killed=killed)
        wait_for(lambda: self.failure_page_shown(window), interval=0.5, what="the failure page")

        # The failure page's own process ends.
        killed += self.kill_web_process(program, killed=killed)
        bar = wait_for(self.stopped_bar, what="the window's own word that it can't show pages")
        self.assertIn("keeps ending", bar["name"])
        time.sleep(3)
        self.assertEqual([p for p in self.web_processes(program) if p not in killed], [], "a page loaded again")
        self.assertEqual(len(server.gets("/dashboard")), 2)
        self.assertTrue(program.running())

        # One press, one attempt: the dashboard comes back and the bar goes.
        button = self.bus.find(APP, "push button", name="Try again", page_may_hang=True)
        self.assertIsNotNone(button)
        self.click(button["x"] + button["width"] // 2, button["y"] + button["height"] // 2)
        wait_for(lambda: len(server.reports_of(kind="load")) == 3, what="the dashboard after Try again")
        wait_for(lambda: self.stopped_bar() is None, what="the bar to close")
        self.assertEqual(self.desktop.windows(), [window])


class WebsiteData(RecoveryCase):

    def home(self):
        home = tempfile.mkdtemp(prefix="tovane-e2e-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        data = os.path.join(home, "data", "com.tovane.desktop")
        os.makedirs(data)
        return home, data

    def test_damaged_cookie_store_is_set_aside_and_sign_in_persists(self):
        home, data = self.home()
        damaged = b"this is not a database\n" * 64
        with open(os.path.join(data, "cookies.sqlite"), "wb") as f:
            f.write(damaged)
        server = self.server(routes={"/dashboard": SIGNED_IN})
        first = self.program(home=home)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the first load")

        aside = glob.glob(os.path.join(data, "cookies.sqlite.damaged*"))
        self.assertEqual(len(aside), 1, os.listdir(data))
        with open(aside[0], "rb") as f:
            self.assertEqual(f.read(), damaged)
        # The user is told (a notice over the page's bottom edge).
        self.assertGreater(self.dark_share(window, (0, 0.8, 1, 1)), 0.01)

        self.desktop.close(window)
        self.assertEqual(first.wait(30), 0)
        self.program(home=home)
        wait_for(lambda: len(server.gets("/dashboard")) == 2, what="the second load")
        self.assertIn("session=kept", server.gets("/dashboard")[1][2].get("Cookie", ""))

    def test_a_store_sqlite_finds_damaged_or_a_folder_in_its_place_is_set_aside_and_told(self):
        def store_of_many_sign_ins(path):
            with sqlite3.connect(path) as db:
                db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT)")
                db.executemany("INSERT INTO moz_cookies (name, value) VALUES (?, ?)",
                               [(f"session{n}", "v" * 200) for n in range(400)])
            db.close()

        def truncated(path):
            store_of_many_sign_ins(path)
            os.truncate(path, os.path.getsize(path) // 2)

        def garbage_behind_the_header(path):
            store_of_many_sign_ins(path)
            with open(path, "r+b") as f:
                f.seek(100)
                f.write(b"\x5a" * (os.path.getsize(path) - 100))

        server = self.server(routes={"/dashboard": SIGNED_IN})
        for what, make in (("truncated", truncated), ("garbage behind the header", garbage_behind_the_header),
                           ("a folder", os.mkdir)):
            with self.subTest(what):
                home, data = self.home()
                store = os.path.join(data, "cookies.sqlite")
                make(store)
                before = None if os.path.isdir(store) else open(store, "rb").read()
                loads = len(server.reports_of(kind="load"))
                program = self.program(home=home)
                window = self.main_window()[0]
                wait_for(lambda: len(server.reports_of(kind="load")) > loads, what="the dashboard")
                wait_for(lambda: self.dark_share(window, (0, 0.8, 1, 1)) > 0.01, interval=0.5,
                         what="the notice over the bottom edge")
                aside = os.path.join(data, "cookies.sqlite.damaged")
                if before is None:
                    self.assertTrue(os.path.isdir(aside))
                else:
                    with open(aside, "rb") as f:
                        self.assertEqual(f.read(), before)
                program.stop()
                wait_for(lambda: not self.desktop.windows(), what="the window to close")

    def test_read_only_data_folder_shows_a_notice_and_the_dashboard_works(self):
        home, data = self.home()
        if os.geteuid() == 0:
            # Permissions don't stop root: a read-only mount of the folder.
            program_args = dict(path="unshare", args=[
                "--mount", "--propagation", "private", "--", "sh", "-c",
                'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2"', "sh",
                data, os.environ["E2E_PROGRAM"]])
        else:
            os.chmod(data, 0o555)
            self.addCleanup(os.chmod, data, 0o755)
            program_args = {}
        server = self.server()
        program = self.program(home=home, **program_args)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), what="the dashboard")
        wait_for(lambda: self.dark_share(window, (0, 0.8, 1, 1)) > 0.01, interval=0.5,
                 what="the notice over the bottom edge")
        # Small: the rest of the page is the dashboard's (once painted: the
        # window is in the splash colour until then).
        wait_for(lambda: self.dark_share(window) < 0.1, interval=0.5, what="the dashboard's pixels")
        self.assertEqual(self.dark_share(window, (0, 0, 1, 0.8)), 0.0)
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
