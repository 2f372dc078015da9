"""The files the program keeps for the user, in the real program: a pipe in a
record's place, links left next to a record, another copy's answers."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from accessibility import AccessibilityBus
from harness import read_json, wait_for
from test_keys import APP, KeysTestCase, page


class KeptRecords(KeysTestCase):

    def setUp(self):
        super().setUp()
        self.bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def home(self):
        home = tempfile.mkdtemp(prefix="tovane-e2e-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        data = os.path.join(home, "data", APP)
        os.makedirs(data)
        return home, data

    def test_pipes_in_the_records_places_are_set_aside_and_the_window_comes_up(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        home, data = self.home()
        for name in ("zoom.json", "notifications.json"):
            os.mkfifo(os.path.join(data, name))
        self.start(server, home=home, env=self.bus.env())
        for name in ("zoom.json", "notifications.json"):
            wait_for(lambda: self.bus.find(APP, "label", contains=name + ".damaged"), timeout=60,
                     what=f"the notice that {name} was set aside")
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(data, name + ".damaged")).st_mode))
        self.key("ctrl+plus")
        wait_for(lambda: read_json(os.path.join(data, "zoom.json")) == {"main": 110},
                 what="the zoom record written")

    def test_links_next_to_a_record_are_never_written_through(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        for kind in ("hard", "symbolic"):
            with self.subTest(kind=kind):
                home, data = self.home()
                mine = os.path.join(home, "mine.txt")
                with open(mine, "w") as f:
                    f.write("the user's")
                (os.link if kind == "hard" else os.symlink)(mine, os.path.join(data, "zoom.json.new"))
                program, _ = self.start(server, home=home, env=self.bus.env())
                record = os.path.join(data, "zoom.json")
                for steps, percent in ((1, 110), (2, 125)):
                    self.key("ctrl+plus")
                    wait_for(lambda: read_json(record) == {"main": percent}, what=f"zoom {percent} kept")
                with open(mine) as f:
                    self.assertEqual(f.read(), "the user's")
                program.stop()
                wait_for(lambda: not self.desktop.windows(), what="the window to close")

    def test_a_zoom_step_just_before_the_window_closes_is_kept(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        home, data = self.home()
        program, window = self.start(server, home=home, env=self.bus.env())
        wait_for(lambda: server.reports_of(kind="size"), what="the page's width")
        sizes = len(server.reports_of(kind="size"))
        self.key("ctrl+minus")
        wait_for(lambda: len(server.reports_of(kind="size")) > sizes, what="the page zoomed out")
        # Closed within the half second the write waits for more steps.
        self.desktop.close(window)
        self.assertEqual(program.wait(30), 0)
        self.assertEqual(read_json(os.path.join(data, "zoom.json")), {"main": 90})

    def test_another_copys_answers_are_kept_and_the_later_one_wins(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        home, data = self.home()
        record = os.path.join(data, "zoom.json")
        # Another copy's answers, written after this copy read the record.
        first, window = self.start(server, home=home, env=self.bus.env())
        with open(record, "w") as f:
            json.dump({"main": 200, "other window": 150}, f)
        self.key("ctrl+minus")
        wait_for(lambda: read_json(record) == {"main": 90, "other window": 150},
                 what="this copy's answer merged with the other's")
        # Stopping flushes nothing older over the record.
        with open(record, "w") as f:
            json.dump({"main": 67, "other window": 150}, f)
        first.stop()
        self.assertEqual(read_json(record), {"main": 67, "other window": 150})

    def test_a_data_folder_locked_by_another_program_holds_nothing_up_and_loses_nothing(self):
        server = self.server(routes={"/dashboard": ("text/html", page("Dashboard"))})
        home, data = self.home()
        record = os.path.join(data, "zoom.json")
        with open(record, "w") as f:
            json.dump({"main": 125}, f)
        # Another program takes the folder's lock and keeps it until told.
        holder = subprocess.Popen(
            ["/usr/bin/python3", "-c", "import fcntl, os, sys\n"
             "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('locked', flush=True)\n"
             "sys.stdin.read()\n", data],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "locked")

        program, window = self.start(server, home=home, env=self.bus.env())
        wait_for(lambda: self.bus.find(APP, "label", contains="Another program is using"), timeout=60,
                 what="the notice that the data folder is in use")
        # The kept zoom level was read; a step from it waits for the lock.
        self.key("ctrl+plus")
        wait_for(lambda: "is not kept yet" in program.stderr_so_far(), what="the write that waits")
        self.assertIsNone(holder.poll(), "the window came only once the lock was let go")
        self.assertEqual(read_json(record), {"main": 125})

        holder.stdin.close()
        holder.wait(30)
        wait_for(lambda: read_json(record) == {"main": 150}, what="the step written once the lock is free")
        self.desktop.close(window)
        self.assertEqual(program.wait(30), 0)
        self.assertEqual(read_json(record), {"main": 150})


if __name__ == "__main__":
    unittest.main()
