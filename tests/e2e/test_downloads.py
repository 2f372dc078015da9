"""Downloads in the real program: every way a page can start one, with the
name already taken in the download folder, hostile names, a failed transfer,
and the notice over the window."""

import json
import os
import socket
import subprocess
import tempfile
import unittest

from PIL import Image

from accessibility import AccessibilityBus
from harness import PORT, E2ETestCase, Program, wait_for

APP = "com.tovane.desktop"
ORIGIN = f"https://127.0.0.1:{PORT}"

USER_BYTES = b"the user's own export\n"

# Starts every download the page can start without a click, as soon as it loads.
DASHBOARD = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;background:#fff"><h1>Dashboard</h1><script>
addEventListener('resize', () => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'resize'})}));
function save(href, name) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
}
const downloads = {
  attachment: () => { location.href = '/export'; },
  blob: () => save(URL.createObjectURL(new Blob(['blob bytes\\n'], {type: 'text/csv'})), 'export.csv'),
  data: () => save('data:text/csv,data%20bytes%0A', 'export.csv'),
  frame: () => {
    const frame = document.createElement('iframe');
    frame.src = '/frame-export';
    document.body.appendChild(frame);
  },
  hostile: () => { location.href = '/hostile-@N@'; },
  broken: () => { location.href = '/broken'; },
  // One after another, as a page's script would click through a list.
  many: () => {
    for (let i = 0; i < 300; ++i)
      setTimeout(() => save(URL.createObjectURL(new Blob([i + '\\n'])), 'file.txt'), i * 20);
  },
};
// One at a time, each once the one before is saved: a navigation that is
// still deciding would be cancelled by the next.
async function saved(count) {
  for (;;) {
    try {
      // A navigation that turns into a download may cancel a fetch under way.
      if (Number(await (await fetch('/saved')).text()) >= count) return;
    } catch (error) {}
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
addEventListener('load', async () => {
  const which = '@START@';
  let count = @ALREADY@;
  for (const name of which.split(',')) {
    downloads[name]();
    await saved(++count);
  }
});
</script></body></html>
"""


def attachment(body, disposition, content_type="text/csv"):
    return (content_type, body, {"Content-Disposition": disposition})


HOSTILE = [
    # (Content-Disposition, the name it must be saved under)
    ('attachment; filename="../../.bashrc"', "bashrc"),
    ('attachment; filename=".profile"', "profile"),
    ("attachment; filename*=UTF-8''..%2F..%2F.config%2Fautostart%2Fx.desktop", "x.desktop"),
    # The engine itself turns backslashes and line breaks into "_".
    ("attachment; filename*=UTF-8''a%5C..%5Cb%0Ac.txt", "a_.._b_c.txt"),
    # Room is left for the engine's partial file, the name with ".wkdownload".
    ("attachment; filename*=UTF-8''" + "%C3%A9" * 200 + ".pdf", "é" * 120 + ".pdf"),
    ('attachment; filename=""', None),
]

ROUTES = {
    "/export": attachment("server bytes\n", 'attachment; filename="export.csv"'),
    "/frame-export": attachment("frame bytes\n", 'attachment; filename="export.csv"'),
}
for index, (disposition, _) in enumerate(HOSTILE):
    ROUTES[f"/hostile-{index}"] = attachment(f"hostile {index}\n", disposition, "application/octet-stream")


def broken_transfer(handler):
    """Promises more than it sends, then drops the connection."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/csv")
    handler.send_header("Content-Length", "100000")
    handler.send_header("Content-Disposition", 'attachment; filename="export.csv"')
    handler.end_headers()
    handler.wfile.write(b"the start of it")
    handler.wfile.flush()
    handler.close_connection = True
    handler.connection.shutdown(socket.SHUT_RDWR)


ROUTES["/broken"] = broken_transfer

# The shell's notice and button colours (the splash page's).
NOTICE = (0x1E, 0x13, 0x10)
BUTTON = (0xC6, 0xA5, 0x6A)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def snapshot(home):
    """Every file under home with its bytes, but the engine's own data and
    cache and the session's runtime folder."""
    skip = {os.path.join(home, "data", "com.tovane.desktop"), os.path.join(home, "cache"),
            os.path.join(home, "runtime")}
    files = {}
    for root, dirs, names in os.walk(home):
        dirs[:] = [d for d in dirs if os.path.join(root, d) not in skip]
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            files[os.path.relpath(path, home)] = os.readlink(path) if os.path.islink(path) else read(path)
    return files


def allow_several_downloads(home):
    """The user's answer, kept, that the dashboard may start several downloads."""
    os.makedirs(os.path.join(home, "data", APP), exist_ok=True)
    with open(os.path.join(home, "data", APP, "downloads.json"), "w") as record:
        json.dump({ORIGIN: "allow"}, record)


class Downloads(E2ETestCase):
    def start(self, which, hostile=0, download_dir=None, prepare=None, env=None):
        """The program with a fresh home and a dashboard that starts the
        downloads `which` names; `download_dir` goes into the desktop's
        user-dirs.dirs (None: no entry). Returns the program (not yet started)
        and a snapshot of its home."""
        if not hasattr(self, "dashboard"):
            self.dashboard = self.server(routes=ROUTES)
        program = Program(self.desktop, env=env)
        folder = (download_dir or "$HOME/Downloads").replace("$HOME", program.home)
        if folder.rstrip("/") == program.home:
            folder = os.path.join(program.home, "Downloads")

        def saved(handler):
            handler._send(200, "text/plain", str(len(self.files_in(folder) or {})))

        self.dashboard.routes["/saved"] = saved
        self.addCleanup(program.cleanup)
        os.makedirs(os.path.join(program.home, "config"))
        if download_dir is not None:
            with open(os.path.join(program.home, "config", "user-dirs.dirs"), "w") as dirs:
                dirs.write(f'XDG_DOWNLOAD_DIR="{download_dir}"\n')
        if prepare:
            prepare(program.home)
        already = len(self.files_in(folder) or {})
        self.dashboard.routes["/dashboard"] = ("text/html", DASHBOARD.replace("@START@", which).replace(
            "@N@", str(hostile)).replace("@ALREADY@", str(already)))
        return program, snapshot(program.home)

    def bottom_strip(self, window):
        """The bottom 80 pixel rows of the window's content, or None."""
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            self.desktop.x(["import", "-window", window, shot.name])
            try:
                image = Image.open(shot.name).convert("RGB")
            except OSError:
                return None
            width, height = image.size
            return image.crop((0, height - 80, width, height)), height - 80

    def notice_shown(self, window):
        """Whether the notice's colour covers a strip along the bottom of the
        window's content."""
        strip = self.bottom_strip(window)
        return strip is not None and sum(1 for pixel in strip[0].getdata() if pixel == NOTICE) > 2000

    def notice_buttons(self, window):
        """The centres of the notice's buttons, left to right, in window
        coordinates: runs of columns holding the buttons' colour."""
        shot = self.bottom_strip(window)
        if shot is None:
            return []
        strip, top = shot
        width, height = strip.size
        pixels = strip.load()
        columns = [x for x in range(width) if any(pixels[x, y] == BUTTON for y in range(height))]
        runs = []
        for x in columns:
            if runs and x == runs[-1][-1] + 1:
                runs[-1].append(x)
            else:
                runs.append([x])
        centres = []
        for run in (r for r in runs if len(r) > 20):
            middle = run[len(run) // 2]
            rows = [y for y in range(height) if pixels[middle, y] == BUTTON]
            centres.append((middle, top + (rows[0] + rows[-1]) // 2))
        return centres

    def files_in(self, folder):
        """The folder's files and their bytes once no download is under way."""
        if not os.path.isdir(folder):
            return None
        try:
            files = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
        except FileNotFoundError:  # a partial file renamed as it was read
            return None
        busy = any(".wkdownload" in name or name.startswith(".goutputstream") or not data
                   for name, data in files.items())
        return None if busy else files


class DownloadsNeverReplaceFiles(Downloads):
    def test_every_kind_of_download_keeps_the_users_file(self):
        def prepare(home):
            allow_several_downloads(home)
            os.makedirs(os.path.join(home, "Downloads"))
            for folder in (home, os.path.join(home, "Downloads")):
                with open(os.path.join(folder, "export.csv"), "wb") as own:
                    own.write(USER_BYTES)

        # A download folder that is the home folder itself means ~/Downloads.
        program, before = self.start("attachment,blob,data,frame", download_dir="$HOME/", prepare=prepare)
        program.start()
        window = self.main_window()[0]
        downloads = os.path.join(program.home, "Downloads")
        saved = wait_for(lambda: (lambda f: f if f and len(f) == 5 else None)(self.files_in(downloads)),
                         timeout=90, what="four downloads")
        self.assertEqual(saved.pop("export.csv"), USER_BYTES)
        self.assertEqual(sorted(saved), [f"export ({n}).csv" for n in (1, 2, 3, 4)])
        self.assertEqual(sorted(saved.values()),
                         [b"blob bytes\n", b"data bytes\n", b"frame bytes\n", b"server bytes\n"])

        wait_for(lambda: self.notice_shown(window), what="the download notice")
        after = snapshot(program.home)
        added = {path: data for path, data in after.items() if path not in before}
        changed = [path for path in before if after.get(path) != before[path]]
        self.assertEqual(changed, [])
        self.assertEqual(sorted(added), sorted(os.path.join("Downloads", name) for name in saved))
        self.assertEqual(self.dashboard.reports_of(kind="resize"), [])

        # Closing the window ends the program normally, with nothing for the
        # sanitizers (in the debug build) to report.
        self.desktop.close(window)
        self.assertEqual(program.wait(60), 0, program.stderr)
        self.assertNotIn("Sanitizer", program.stderr)
        self.assertNotIn("runtime error", program.stderr)

    def test_hostile_names_land_in_the_download_folder_under_safe_names(self):
        folder = "$HOME/Téléchargements"
        for index, (_, expected) in enumerate(HOSTILE):
            with self.subTest(disposition=HOSTILE[index][0][:60]):
                program, before = self.start("hostile", hostile=index, download_dir=folder)
                program.start()
                downloads = os.path.join(program.home, "Téléchargements")
                saved = wait_for(lambda: self.files_in(downloads), timeout=60, what="the download")
                self.assertEqual(list(saved.values()), [f"hostile {index}\n".encode()])
                name = list(saved)[0]
                if expected is not None:
                    self.assertEqual(name, expected)
                self.assertFalse(name.startswith("."))
                self.assertLessEqual(len(name.encode()), 255)
                after = snapshot(program.home)
                self.assertEqual(sorted(set(after) - set(before)), [os.path.join("Téléchargements", name)])
                self.assertEqual([p for p in before if after.get(p) != before[p]], [])
                program.cleanup()


class NoticeButtons(Downloads):
    def start_file_manager(self, bus, home):
        log = os.path.join(home, "file-manager")
        manager = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "file_manager.py"), log],
            env=self.desktop.env(**bus.env()), stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.stdout.close)
        self.addCleanup(manager.wait, 10)
        self.addCleanup(manager.terminate)
        self.assertEqual(manager.stdout.readline().strip(), "ready")
        return log

    def check_open_and_show_in_folder(self, with_file_manager):
        def prepare(home):
            # A stub registered as the desktop's handler for CSV files and folders.
            applications = os.path.join(home, "data", "applications")
            os.makedirs(applications)
            stub = os.path.join(home, "stub-handler")
            with open(stub, "w") as script:
                script.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % os.path.join(home, "handled"))
            os.chmod(stub, 0o755)
            with open(os.path.join(applications, "stub-handler.desktop"), "w") as entry:
                entry.write(f"[Desktop Entry]\nType=Application\nName=Stub\nExec={stub} %u\n"
                            "MimeType=text/csv;inode/directory;\n")
            with open(os.path.join(home, "config", "mimeapps.list"), "w") as mimeapps:
                mimeapps.write("[Default Applications]\ntext/csv=stub-handler.desktop\n"
                               "inode/directory=stub-handler.desktop\n")

        with AccessibilityBus(self.desktop) as bus:
            program, _ = self.start("attachment", prepare=prepare, env=bus.env())
            shown = self.start_file_manager(bus, program.home) if with_file_manager else None
            program.start()
            window = self.main_window()[0]
            handled = os.path.join(program.home, "handled")
            downloads = os.path.join(program.home, "Downloads")
            file = os.path.join(downloads, "export.csv")
            wait_for(lambda: self.files_in(downloads), timeout=60, what="the download")
            buttons = wait_for(lambda: (lambda b: b if len(b) == 2 else None)(self.notice_buttons(window)),
                               what="the notice's two buttons")
            for (x, y), path in zip(buttons, (file, downloads if not with_file_manager else None)):
                self.desktop.x(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                               check=True)
                if path is None:
                    wait_for(lambda: os.path.exists(shown) and read(shown).decode().splitlines() == [
                        "ShowItems file://" + file], what="the file manager to show the file")
                else:
                    wait_for(lambda: path in read(handled).decode().splitlines() if os.path.exists(handled)
                             else False, what=f"the handler to get {path}")
            self.assertEqual(read(handled).decode().splitlines(), [file] if with_file_manager else [file, downloads])
            program.cleanup()

    # With a file manager on the session bus, it is asked to point at the
    # file; without one, the folder opens.
    def test_open_and_show_in_folder_with_a_file_manager(self):
        self.check_open_and_show_in_folder(True)

    def test_open_and_show_in_folder_without_a_file_manager(self):
        self.check_open_and_show_in_folder(False)


class SeveralDownloads(Downloads):
    def test_a_page_gets_one_download_without_a_click_and_the_user_is_asked_for_more(self):
        with AccessibilityBus(self.desktop) as bus:
            program, _ = self.start("many", env=bus.env())
            program.start()
            self.main_window()
            downloads = os.path.join(program.home, "Downloads")
            prompt = wait_for(lambda: bus.find(APP, "label", contains="wants to download several files"),
                              timeout=60, what="the prompt")
            self.assertEqual(prompt["name"], "127.0.0.1 wants to download several files")
            self.assertEqual(list(wait_for(lambda: self.files_in(downloads), what="the first download")),
                             ["file.txt"])
            block = bus.find(APP, "push button", name="Block")
            self.desktop.x(["xdotool", "mousemove", str(block["x"] + block["width"] // 2),
                            str(block["y"] + block["height"] // 2), "click", "1"], check=True)
            wait_for(lambda: bus.find(APP, "label", contains="wants to download several files") is None,
                     what="the prompt to go")
            # Answers are written half a second after they are given.
            record = os.path.join(program.home, "data", APP, "downloads.json")
            wait_for(lambda: os.path.exists(record), what="the answer written")
            with open(record) as kept:
                self.assertEqual(json.load(kept), {ORIGIN: "block"})
            # The refused downloads are gone from the engine too: nothing more arrives.
            self.desktop.close(self.main_window()[0])
            self.assertEqual(program.wait(60), 0, program.stderr)
            self.assertEqual(os.listdir(downloads), ["file.txt"])


# How pages save a file: a link with a download attribute, clicked.
SAVE = """function save(href, name) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}
"""

# Each click on the page runs the next of these: a dashboard's "Export CSV"
# of a generated file, a single-file app saving its own page (which it never
# lets go of), a data: file, and a generated file the window is sent to.
CLICKED = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><p id="note">unsaved changes</p><script>
@SAVE@const clicks = [
  () => {
    const url = URL.createObjectURL(new Blob(['a,b\\n1,2\\n'], {type: 'text/csv'}));
    save(url, 'export.csv');
    setTimeout(() => URL.revokeObjectURL(url), 40000);
  },
  () => save(URL.createObjectURL(new Blob([document.documentElement.outerHTML], {type: 'text/html'})), 'wiki.html'),
  () => save('data:text/plain,notes%0A', 'notes.txt'),
  // No download link: a document the engine can't show, which it saves.
  () => { location = URL.createObjectURL(new Blob(['raw bytes\\n'], {type: 'application/octet-stream'})); },
];
let next = 0;
addEventListener('load', () => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'ready'})}));
// The links' own clicks come here too.
addEventListener('click', (event) => { if (event.isTrusted) clicks[next++ % clicks.length](); });
</script></body></html>
""".replace("@SAVE@", SAVE)

# One click, three files: a generated one, a data: one and one of the server's.
THREE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body style="margin:0;height:100vh"><h1>Dashboard</h1><script>
@SAVE@addEventListener('load', () => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'ready'})}));
addEventListener('click', (event) => {
  if (!event.isTrusted) return;  // the links' own clicks
  save(URL.createObjectURL(new Blob(['one\\n'], {type: 'text/csv'})), 'one.csv');
  save('data:text/csv,two%0A', 'two.csv');
  save('/three', 'three.csv');
});
</script></body></html>
""".replace("@SAVE@", SAVE)


class GeneratedFiles(Downloads):
    def click_page(self, window):
        # Above the download notice, which grows a line per file.
        self.desktop.x(["xdotool", "mousemove", "--window", window, "640", "200", "click", "1"], check=True)

    def test_a_click_saves_a_generated_file_under_its_name(self):
        program, before = self.start("")
        self.dashboard.routes["/dashboard"] = ("text/html", CLICKED)
        program.start()
        window = self.main_window()[0]
        downloads = os.path.join(program.home, "Downloads")
        wait_for(lambda: self.dashboard.reports_of(kind="ready"), timeout=60, what="the page's script")
        expected = {}
        for name, check in (("export.csv", lambda data: data == b"a,b\n1,2\n"),
                            ("wiki.html", lambda data: b"unsaved changes" in data and b"clicks" in data),
                            ("notes.txt", lambda data: data == b"notes\n")):
            with self.subTest(name):
                # Another click only once the engine has taken the last one's
                # file: a click is good for one download.
                self.click_page(window)
                saved = wait_for(lambda: (lambda f: f if f and name in f else None)(self.files_in(downloads)),
                                 timeout=60, what=name)
                self.assertTrue(check(saved[name]), saved[name][:200])
                expected[name] = saved[name]
        with self.subTest("a navigation the engine turns into a download"):
            self.click_page(window)
            saved = wait_for(lambda: (lambda f: f if f and len(f) == 4 else None)(self.files_in(downloads)),
                             timeout=60, what="the fourth file")
            fourth = next(name for name in saved if name not in expected)
            self.assertEqual(saved[fourth], b"raw bytes\n")
            expected[fourth] = saved[fourth]
        self.assertEqual(self.files_in(downloads), expected)
        self.assertEqual(len(self.dashboard.gets("/dashboard")), 1, "the page stayed")
        self.assertEqual(len(self.dashboard.reports_of(kind="ready")), 1)
        self.assertEqual(self.desktop.title(window), "Tovane")
        self.assertNotIn("refused", program.stderr_so_far())


class ThreeDownloadsFromOneClick(Downloads):
    def check(self, answer):
        with AccessibilityBus(self.desktop) as bus:
            program, _ = self.start("", env=bus.env())
            self.dashboard.routes["/dashboard"] = ("text/html", THREE)
            self.dashboard.routes["/three"] = ("text/plain", "three\n")
            program.start()
            window = self.main_window()[0]
            downloads = os.path.join(program.home, "Downloads")
            wait_for(lambda: self.dashboard.reports_of(kind="ready"), timeout=60, what="the page's script")
            self.desktop.x(["xdotool", "mousemove", "--window", window, "640", "600", "click", "1"], check=True)
            # The click's own download and the one a page gets without a
            # click are saved; the third waits for the user's answer.
            wait_for(lambda: bus.find(APP, "label", contains="wants to download several files"),
                     timeout=60, what="the prompt")
            first = wait_for(lambda: (lambda f: f if f and len(f) == 2 else None)(self.files_in(downloads)),
                             timeout=60, what="two downloads")
            button = bus.find(APP, "push button", name=answer)
            self.desktop.x(["xdotool", "mousemove", str(button["x"] + button["width"] // 2),
                            str(button["y"] + button["height"] // 2), "click", "1"], check=True)
            wait_for(lambda: bus.find(APP, "label", contains="wants to download several files") is None,
                     what="the prompt to go")
            everything = {"one.csv": b"one\n", "two.csv": b"two\n", "three.csv": b"three\n"}
            if answer == "Allow":
                wait_for(lambda: self.files_in(downloads) == everything, timeout=60, what="all three files")
            self.desktop.close(window)
            self.assertEqual(program.wait(60), 0, program.stderr)
            saved = self.files_in(downloads)
            self.assertEqual(saved, everything if answer == "Allow" else first)
            for name, data in saved.items():
                self.assertEqual(everything[name], data)
            return program

    def test_allowed_all_three_are_saved(self):
        self.check("Allow")

    def test_blocked_the_third_is_not(self):
        self.check("Block")


class FailedDownloads(Downloads):
    def test_a_failed_download_leaves_nothing_and_says_so(self):
        def prepare(home):
            os.makedirs(os.path.join(home, "Downloads"))
            with open(os.path.join(home, "Downloads", "export.csv"), "wb") as own:
                own.write(USER_BYTES)

        bus = AccessibilityBus(self.desktop).__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        program, before = self.start("broken", prepare=prepare)
        program.extra_env = bus.env()
        program.start()
        self.main_window()
        # The name the download had claimed beside the user's own file.
        wait_for(lambda: bus.find("com.tovane.desktop", "label", name="Download failed: export (1).csv"),
                 timeout=60, what="the notice \"Download failed: export (1).csv\"")
        self.assertEqual(snapshot(program.home), before)
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
