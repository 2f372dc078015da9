"""The web process sandbox in the real program: the page's process can't see
the user's files, an upload still reaches the page, and where the sandbox
can't start the dashboard still works and the user is told why."""

import json
import os
import shutil
import tempfile
import unittest

from accessibility import AccessibilityBus
from harness import PORT, PROGRAM, DashboardServer, E2ETestCase, Program, wait_for, web_processes

# The program's name on the accessibility bus, and its data folder's.
APP = "com.tovane.desktop"

REPORT = """<script>
function report(data) {
  fetch('/report', {method: 'POST', body: JSON.stringify(data)});
}
</script>"""

# Tries to read each of the given paths through file: URLs.
PROBE = REPORT + """<script>
addEventListener('load', function () {
  report({kind: 'load'});
  PATHS.forEach(function (path) {
    fetch('file://' + path).then(function (r) { return r.text(); }).then(
      function (text) { report({kind: 'file', path: path, text: text}); },
      function (error) { report({kind: 'file', path: path, error: String(error)}); });
  });
});
</script><body style="background:#fff"><h1>Dashboard</h1></body>"""

# The whole page is a file input: any click in it opens the file chooser.
UPLOAD = REPORT + """<body style="margin:0;background:#fff">
<input type="file" id="file" style="position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0">
<script>
addEventListener('load', function () { report({kind: 'load'}); });
document.getElementById('file').addEventListener('change', function (event) {
  var file = event.target.files[0];
  file.text().then(function (text) {
    report({kind: 'upload', name: file.name, size: file.size, text: text});
  });
});
</script></body>"""


def wait_for_or_none(condition, timeout):
    try:
        return wait_for(condition, timeout=timeout)
    except AssertionError:
        return None


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


def seccomp_mode(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Seccomp:"):
                return int(line.split()[1])
    return None


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode("utf-8", "replace").split("=", 1) for e in entries if b"=" in e)


def mount_points(pid):
    """Where something is mounted in the process's mount namespace."""
    with open(f"/proc/{pid}/mountinfo") as f:
        return [line.split()[4].replace("\\040", " ") for line in f]


def files_outside(folder, kept):
    """Every path under `folder` but those under its `kept` folder."""
    found = set()
    for root, dirs, files in os.walk(folder):
        if root == folder and kept in dirs:
            dirs.remove(kept)
        found.update(os.path.join(root, name) for name in dirs + files)
    return found


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def stub_browser(home):
    """The desktop's handler for https: a stub that writes the address it got
    and the cache folder it was given (XDG_CACHE_HOME) to the returned file."""
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    opened = os.path.join(home, "opened")
    stub = os.path.join(home, "stub-browser")
    with open(stub, "w") as script:
        script.write('#!/bin/sh\nprintf "%%s\\n%%s\\n" "$1" "${XDG_CACHE_HOME-unset}" >> "%s"\n' % opened)
    os.chmod(stub, 0o755)
    with open(os.path.join(applications, "stub-browser.desktop"), "w") as entry:
        entry.write("[Desktop Entry]\nType=Application\nName=Stub browser\n"
                    f"Exec={stub} %u\nMimeType=x-scheme-handler/https;\n")
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as mimeapps:
        mimeapps.write("[Default Applications]\nx-scheme-handler/https=stub-browser.desktop\n")
    return opened


def window_geometry(desktop, window):
    out = desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
    geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"])


class SandboxCase(E2ETestCase):

    def user_files(self, home):
        """A file in the home folder, the cookie store in the data folder and
        a file in Downloads: {path: content}."""
        files = {
            os.path.join(home, "secret.txt"): "home secret\n",
            os.path.join(home, "data", APP, "cookies.sqlite"): "",
            os.path.join(home, "Downloads", "statement.txt"): "downloaded secret\n",
        }
        for path, content in files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(content)  # an empty file is a new cookie store
        return files

    def test_the_web_process_is_confined_and_sees_none_of_the_users_files(self):
        home = self.make_home()
        files = self.user_files(home)
        page = PROBE.replace("PATHS", json.dumps(sorted(files)))
        server = self.server(routes={"/dashboard": ("text/html", page)})
        program = self.program(home=home)
        self.main_window()
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")
        wait_for(lambda: len(server.reports_of(kind="file")) == len(files), what="the page's file reads")

        pids = web_processes(program.process.pid)
        self.assertTrue(pids, "the program has no web process")
        for pid in pids:
            self.assertNotEqual(mount_namespace(pid), mount_namespace(program.process.pid))
            self.assertEqual(seccomp_mode(pid), 2)
            for path in files:
                with self.subTest(pid=pid, path=path):
                    self.assertTrue(os.path.exists(path))
                    self.assertFalse(os.path.exists(f"/proc/{pid}/root{path}"))
        for report in server.reports_of(kind="file"):
            with self.subTest(path=report["path"]):
                self.assertNotIn("text", report)
                self.assertIn("error", report)

    def test_a_file_chosen_in_the_file_chooser_reaches_the_page(self):
        home = self.make_home()
        chosen = os.path.join(home, "Documents", "report.csv")
        os.makedirs(os.path.dirname(chosen))
        content = "month,total\njanuary,1234\n"
        with open(chosen, "w") as f:
            f.write(content)
        server = self.server(routes={"/dashboard": ("text/html", UPLOAD)})
        program = self.program(home=home)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")
        pids = web_processes(program.process.pid)
        self.assertFalse(any(os.path.exists(f"/proc/{pid}/root{chosen}") for pid in pids))

        out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
        geometry = dict(line.split("=", 1) for line in out.split() if "=" in line)
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
        self.desktop.x(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        # The chooser is a window of its own, focused over the main one.
        chooser = wait_for(lambda: self.desktop.windows("Select File"), timeout=60, what="the file chooser")[0]
        wait_for(lambda: self.desktop.x(["xdotool", "getactivewindow"]).strip() == chooser,
                 what="the file chooser's focus")

        def choose():
            # A chooser still busy with its first folder may drop keys: type
            # the path again until the page has the file or the chooser is gone.
            if server.reports_of(kind="upload"):
                return True
            if self.desktop.windows("Select File"):
                self.desktop.x(["xdotool", "key", "ctrl+l", "ctrl+a"], check=True)
                self.desktop.x(["xdotool", "type", "--delay", "20", chosen], check=True)
                self.desktop.x(["xdotool", "key", "Return"], check=True)
            return wait_for_or_none(lambda: server.reports_of(kind="upload"), 10)

        wait_for(choose, timeout=90, interval=0, what="the upload")
        upload = server.reports_of(kind="upload")[0]
        self.assertEqual(len(server.reports_of(kind="upload")), 1)
        self.assertEqual(upload["name"], "report.csv")
        self.assertEqual(upload["text"], content)
        self.assertEqual(upload["size"], len(content))
        # The engine handed the bytes over; the web process still can't open the file.
        pids = web_processes(program.process.pid)
        self.assertTrue(pids)
        self.assertFalse(any(os.path.exists(f"/proc/{pid}/root{chosen}") for pid in pids))

    def test_of_the_cache_folder_the_web_process_sees_only_the_programs(self):
        home = self.make_home()
        cache = os.path.join(home, "cache")  # the session's XDG_CACHE_HOME
        secret = os.path.join(cache, "other-app", "secret")
        os.makedirs(os.path.dirname(secret))
        with open(secret, "w") as f:
            f.write("another program's token\n")
        others_before = files_outside(cache, APP)
        # A link over the whole page, to a site the desktop's browser opens
        # (nothing listens there: the browser is a stub).
        elsewhere = f"https://127.0.0.1:{PORT + 1}/elsewhere"
        page = REPORT + """<body style="margin:0;background:#fff">
<a href="ELSEWHERE" style="position:fixed;left:0;top:0;width:100vw;height:100vh">away</a>
<script>addEventListener('load', function () { report({kind: 'load'}); });</script></body>"""
        server = self.server(routes={"/dashboard": ("text/html", page.replace("ELSEWHERE", elsewhere))})
        opened = stub_browser(home)
        program = self.program(home=home)
        window = self.main_window()[0]
        wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")

        program_cache = os.path.join(cache, APP)
        engine_cache = os.path.join(program_cache, "libraries")
        pids = web_processes(program.process.pid)
        self.assertTrue(pids, "the program has no web process")
        for pid in pids:
            with self.subTest(pid=pid):
                inside = f"/proc/{pid}/root"
                self.assertTrue(os.path.exists(secret))
                self.assertFalse(os.path.exists(inside + secret))
                self.assertFalse(os.path.exists(inside + os.path.dirname(secret)))
                self.assertTrue(os.path.isdir(inside + engine_cache))
                self.assertEqual(environment(pid).get("XDG_CACHE_HOME"), engine_cache)
                # Of the cache folder, only the program's own is bound in.
                for mount in mount_points(pid):
                    if mount.startswith(cache + "/") or mount == cache:
                        self.assertTrue(mount.startswith(program_cache + "/") or mount == program_cache, mount)

        # What the shell starts gets the session's cache folder back.
        geometry = window_geometry(self.desktop, window)
        self.desktop.x(["xdotool", "mousemove", str(geometry[0] + 200), str(geometry[1] + 200), "click", "1"],
                       check=True)
        launched = wait_for(lambda: read_lines(opened), timeout=60, what="the desktop's browser")
        self.assertEqual(launched, [elsewhere, cache])

        self.desktop.close(window)
        self.assertEqual(program.wait(30), 0)
        # The engine's libraries wrote their caches in the program's folder only.
        self.assertEqual(files_outside(cache, APP), others_before)

    def make_home(self):
        home = tempfile.mkdtemp(prefix="tovane-e2e-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        return home


# Ways to start the program where the sandbox can't start, and what the notice
# gives as the reason. Each runs it in a user namespace of the test's own, so
# nothing outside the program changes.
HIDE_LAUNCHER = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--", "sh", "-c",
                 'mount --bind /dev/null /usr/bin/bwrap && exec "$0"']
# A user namespace of the test's own in which no further one may be made, and a
# process in it without privileges: as an ordinary user on a system that
# forbids unprivileged user namespaces.
NO_USER_NAMESPACES = ["unshare", "--user", "--map-root-user", "--", "sh", "-c",
                      'echo 0 > /proc/sys/user/max_user_namespaces && '
                      'exec setpriv --inh-caps=-all --bounding-set=-all -- "$0"']
# An installed launcher that fails, as a broken install or a security module
# that denies it would: a script over it, in the test's own mount namespace.
FAILING_LAUNCHER = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--", "sh", "-c",
                    'printf "#!/bin/sh\\necho \\"bwrap: denied by the test\\" >&2\\nexit 1\\n" > "$HOME/bwrap" && '
                    'chmod +x "$HOME/bwrap" && mount --bind "$HOME/bwrap" /usr/bin/bwrap && exec "$0"']
SILENT_LAUNCHER = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--", "sh", "-c",
                   'mount --bind /bin/false /usr/bin/bwrap && exec "$0"']
UNAVAILABLE = [
    ("no launcher", HIDE_LAUNCHER, "the bubblewrap program (/usr/bin/bwrap) is not installed"),
    ("a launcher that fails", FAILING_LAUNCHER,
     "the bubblewrap program (/usr/bin/bwrap) does not work here: bwrap: denied by the test"),
    ("a launcher that exits 1", SILENT_LAUNCHER,
     "the bubblewrap program (/usr/bin/bwrap) does not work here: it ended with exit status 1"),
    ("no user namespaces", NO_USER_NAMESPACES, "this system does not allow the user namespaces it needs"),
]


class UnavailableSandbox(E2ETestCase):

    def test_the_dashboard_works_without_the_sandbox_and_the_user_is_told_why(self):
        for name, wrapper, reason in UNAVAILABLE:
            with self.subTest(name), AccessibilityBus(self.desktop) as bus, DashboardServer() as server, \
                    Program(self.desktop, path=wrapper[0], args=wrapper[1:] + [PROGRAM], env=bus.env()) as program:
                window = self.main_window()[0]
                wait_for(lambda: server.reports_of(kind="load"), timeout=60, what="the dashboard")
                notice = wait_for(lambda: bus.find(APP, "label", contains="security sandbox"),
                                  timeout=60, what="the notice")
                self.assertEqual(notice["name"], "Tovane is running without its security sandbox: "
                                 f"{reason}. Pages it shows run with your full access to this computer.")
                pids = web_processes(program.process.pid)
                self.assertTrue(pids, "the program has no web process")
                for pid in pids:
                    self.assertEqual(mount_namespace(pid), mount_namespace(program.process.pid))
                    self.assertEqual(seccomp_mode(pid), 0)
                self.desktop.close(window)
                self.assertEqual(program.wait(30), 0)
                self.assertIn("running without its security sandbox", program.stderr)

if __name__ == "__main__":
    unittest.main()
