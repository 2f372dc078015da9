"""The compatibility corpus: ordinary pages (tests/e2e/corpus/, no styles of
their own) each run in the program and then, on the same desktop and at the
same inner size, in a bare WebKitGTK view (tests/support/bare_view.cpp: the
engine's defaults, with pop-ups in windows of their own). What a page reports
must be the same in both, unless one of the shell's rules says otherwise; the
case then names the rule and checks it. A plain page's screenshot must match
the bare view's to within 1 % of its pixels, with none of the shell's bars
showing.

The service is https://127.0.0.1:PORT; another site is a second server on the
next port (both trust the one test certificate for the host); the WebSocket
server is on PORT + 3."""

import base64
import contextlib
import hashlib
import math
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave
from io import BytesIO

from PIL import Image, ImageChops

from accessibility import AccessibilityBus
from harness import CERT, KEY, PORT, TITLE, DashboardServer, E2ETestCase, Program, wait_for

BARE = os.environ.get("E2E_BARE_VIEW", "")
APP = "com.tovane.desktop"
ORIGIN = f"https://127.0.0.1:{PORT}"
OTHER_PORT = PORT + 1
OTHER = f"https://127.0.0.1:{OTHER_PORT}"
SOCKET_PORT = PORT + 3
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# A page is ready long after its window on a loaded machine under the sanitizer.
SLOW = 120


def corpus_page(name, **values):
    with open(os.path.join(CORPUS, name + ".html"), encoding="utf-8") as f:
        text = f.read()
    values.setdefault("ORIGIN", ORIGIN)
    values.setdefault("OTHER", OTHER)
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    return ("text/html", text)


def tone():
    """Half a second of a 440 Hz tone, as a WAV file."""
    out = BytesIO()
    with wave.open(out, "wb") as clip:
        clip.setnchannels(1)
        clip.setsampwidth(2)
        clip.setframerate(22050)
        clip.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050)))
                                  for i in range(11025)))
    return out.getvalue()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_in(folder):
    """The folder's files and their bytes once no download is under way."""
    if not os.path.isdir(folder):
        return {}
    files = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
    busy = any(".wkdownload" in name or name.startswith(".goutputstream") or not data
               for name, data in files.items())
    return None if busy else files


def quiet_for(condition, seconds):
    """Whether condition() stays false for `seconds`."""
    try:
        wait_for(condition, timeout=seconds, interval=0.2)
    except AssertionError:
        return True
    return False


def screenshot(desktop, window, what):
    """The window's content once four shots in a row, over 1.5 s, agree."""
    shots = []

    def stable():
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            desktop.x(["import", "-window", window, shot.name])
            try:
                image = Image.open(shot.name).convert("RGB")
            except OSError:
                return None
        shots.append(image)
        return len(shots) > 3 and all(
            shot.size == image.size and ImageChops.difference(shot, image).getbbox() is None
            for shot in shots[-4:-1])

    wait_for(stable, timeout=SLOW, interval=0.5, what=f"{what} to stop changing")
    return shots[-1]


class EchoSocketServer:
    """A WebSocket server over TLS on 127.0.0.1 that echoes each text message
    and answers a close; it records the messages it got."""

    GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, port):
        self.messages = []
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(CERT, KEY)
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.settimeout(0.5)
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join()
        self.listener.close()

    def _serve(self):
        while self.running:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self._talk, args=(connection,), daemon=True).start()

    def _talk(self, connection):
        connection.settimeout(60)
        try:
            with self.context.wrap_socket(connection, server_side=True) as tls:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    request += chunk
                headers = dict(line.split(": ", 1) for line in request.decode().split("\r\n")[1:] if ": " in line)
                key = {k.lower(): v for k, v in headers.items()}["sec-websocket-key"]
                accept = base64.b64encode(hashlib.sha1((key + self.GUID).encode()).digest()).decode()
                tls.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
                while True:
                    opcode, payload = self._frame(tls)
                    if opcode == 1:
                        self.messages.append(payload.decode())
                        self._send(tls, 1, payload)
                    elif opcode == 8:
                        self._send(tls, 8, payload[:2])
                        return
                    elif opcode is None:
                        return
        except (OSError, ssl.SSLError, KeyError, ValueError):
            return

    @staticmethod
    def _exactly(tls, count):
        data = b""
        while len(data) < count:
            chunk = tls.recv(count - len(data))
            if not chunk:
                raise OSError("connection closed")
            data += chunk
        return data

    def _frame(self, tls):
        first, second = self._exactly(tls, 2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._exactly(tls, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._exactly(tls, 8))[0]
        mask = self._exactly(tls, 4) if second & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._exactly(tls, length)))
        return first & 0x0F, payload

    @staticmethod
    def _send(tls, opcode, payload):
        tls.sendall(bytes([0x80 | opcode, len(payload)]) + payload)


class Viewer:
    """The program or the bare view, started on the dashboard with its own
    home folder."""

    def __init__(self, case, kind, server, home, bus=None, size=None):
        self.case, self.kind, self.server, self.home, self.bus = case, kind, server, home, bus
        desktop = case.desktop
        if kind == "program":
            self.process = Program(desktop, home=home, env=bus.env() if bus else None)
            self.title = TITLE
        else:
            width, height = size
            self.process = Program(desktop, path=BARE, home=home,
                                   args=[f"{ORIGIN}/dashboard", CERT, str(width), str(height)])
            self.title = "Bare view"
        self.process.start()
        self.window = wait_for(lambda: desktop.windows(self.title), timeout=SLOW,
                               what=f"the {kind}'s window")[0]
        self.load = self.report("load")

    def report(self, kind, count=1, timeout=SLOW):
        """The page's `count`th report of that kind, once it has come."""
        try:
            found = wait_for(lambda: (lambda r: r if len(r) >= count else None)(self.server.reports_of(kind=kind)),
                             timeout=timeout, what=f"the {self.kind}'s page to report {kind!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; {self.state()}") from None
        return found[count - 1]

    def state(self):
        """What the page reported, asked, saved and what the viewer wrote to
        standard error: for a failure's message."""
        return (f"reports {self.server.reports[-20:]}; requests "
                f"{[r[:2] for r in self.server.requests if r[1] != '/report']}; saved {files_in(self.downloads())}; "
                f"standard error:\n{self.process.stderr_so_far()[-3000:]}")

    def geometry(self):
        out = self.case.desktop.x(["xdotool", "getwindowgeometry", "--shell", self.window])
        return {k: int(v) for k, v in (line.split("=", 1) for line in out.split() if "=" in line)
                if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def click(self, x=None, y=None):
        """A click at page coordinates (the window's middle by default)."""
        box = self.geometry()
        x = box["WIDTH"] // 2 if x is None else x
        y = box["HEIGHT"] // 2 if y is None else y
        self.case.desktop.x(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"],
                            check=True)

    def key(self, *keys):
        self.case.desktop.x(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    def type(self, text):
        self.case.desktop.x(["xdotool", "type", "--delay", "30", text], check=True)

    def downloads(self):
        return os.path.join(self.home, "Downloads")

    def screenshot(self):
        return screenshot(self.case.desktop, self.window, f"the {self.kind}'s window")

    def close(self):
        """Closes the window as its close button does; waits for the end."""
        self.case.desktop.close(self.window)
        return self.process.wait(SLOW)


class Corpus(E2ETestCase):
    """Each test runs one corpus page in the program, then in the bare view."""

    def setUp(self):
        super().setUp()
        if not BARE or not os.path.exists(BARE):
            self.fail("E2E_BARE_VIEW is not set; run the tests through ctest")
        self.size = None  # the program's inner size, which the bare view takes

    def home(self):
        home = tempfile.mkdtemp(prefix="tovane-corpus-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        os.makedirs(os.path.join(home, "config"))
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        os.makedirs(os.path.join(home, "Downloads"))
        return home

    def open(self, kind, routes, home=None, bus=None):
        """A server with `routes` and a viewer of that kind on it."""
        server = DashboardServer(routes=routes).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        viewer = Viewer(self, kind, server, home or self.home(), bus=bus, size=self.size)
        self.addCleanup(viewer.process.cleanup)
        if kind == "program":
            self.size = self.desktop.geometry(viewer.window)
        return viewer

    def both(self, routes, act, bus=False):
        """Runs act(viewer) in the program, then in the bare view, each
        closed after; returns both results."""
        results = {}
        for kind in ("program", "bare"):
            with AccessibilityBus(self.desktop) if bus and kind == "program" else contextlib.nullcontext() as a11y:
                viewer = self.open(kind, dict(routes), bus=a11y)
                results[kind] = act(viewer)
                self.assertEqual(viewer.close(), 0, viewer.process.stderr)
                viewer.server.__exit__(None, None, None)
        print(f"\n{self.id()}:\n  program {results['program']!r}\n  bare    {results['bare']!r}", file=sys.stderr)
        return results["program"], results["bare"]

    def assertSame(self, program, bare):
        self.assertEqual(program, bare, "the program and the bare view differ")

    # --- pages that only show and report ------------------------------------

    def test_a_plain_page_looks_as_in_the_bare_view(self):
        def act(viewer):
            viewer.report("painted")
            return viewer.load, viewer.screenshot()

        (program, program_shot), (bare, bare_shot) = self.both({"/dashboard": corpus_page("plain")}, act)
        self.assertSame(program, bare)
        self.assertSimilar(program_shot, bare_shot, "plain")

    def assertSimilar(self, program_shot, bare_shot, name):
        """Same engine, same fonts: the pixels may differ only where the two
        windows' drawing does (a caret, a font's hinting), on at most 1 % of
        them, never a band or a bar of ours."""
        if program_shot.size == bare_shot.size:
            difference = ImageChops.difference(program_shot, bare_shot).convert("L").point(lambda v: v > 32 and 255)
            changed = sum(1 for v in difference.getdata() if v)
        else:
            difference, changed = None, None
        total = bare_shot.size[0] * bare_shot.size[1]
        if changed is None or changed > total // 100:
            for kind, shot in (("program", program_shot), ("bare", bare_shot)):
                shot.save(os.path.join(tempfile.gettempdir(), f"corpus-{name}-{kind}.png"))
        self.assertEqual(program_shot.size, bare_shot.size)
        self.assertLessEqual(changed, total // 100,
                             f"{changed} of {total} pixels differ (box {difference.getbbox()}); "
                             f"shots in {tempfile.gettempdir()}/corpus-{name}-*.png")

    def test_a_plain_pop_up_of_another_site_looks_as_in_the_bare_view(self):
        other = DashboardServer(port=OTHER_PORT, routes={"/plain": corpus_page("plain")}).__enter__()
        self.addCleanup(other.__exit__, None, None, None)

        def act(viewer):
            viewer.click()
            viewer.report("opened")
            popup = wait_for(lambda: (lambda w: w if w and w != viewer.window else None)(
                self.desktop.x(["xdotool", "getactivewindow"]).strip()), timeout=SLOW, what="the pop-up")
            wait_for(lambda: len(other.reports_of(kind="painted")) == (1 if viewer.kind == "program" else 2),
                     timeout=SLOW, what="the pop-up's page")
            shot = screenshot(self.desktop, popup, f"the {viewer.kind}'s pop-up")
            self.desktop.close(popup)
            wait_for(lambda: not self.desktop.x(["xdotool", "getwindowname", popup]), timeout=SLOW,
                     what="the pop-up to close")
            return shot

        program, bare = self.both({"/dashboard": corpus_page("signin", POPUP="/plain")}, act)
        self.assertSimilar(program, bare, "popup")
        self.assertEqual(*(r["width"] for r in other.reports_of(kind="load")))

    def test_a_websocket_echoes(self):
        echo = EchoSocketServer(SOCKET_PORT)
        self.addCleanup(echo.close)
        page = corpus_page("websocket", WS=f"wss://127.0.0.1:{SOCKET_PORT}")
        program, bare = self.both({"/dashboard": page}, lambda viewer: viewer.report("result"))
        self.assertEqual(program["events"], ["open", "message:hello from the page", "close:1000"])
        self.assertSame(program, bare)
        self.assertEqual(echo.messages, ["hello from the page"] * 2)

    def test_local_storage_and_indexeddb_are_kept_across_a_restart(self):
        def runs(kind):
            home = self.home()
            found = []
            for _ in range(2):
                viewer = self.open(kind, {"/dashboard": corpus_page("storage")}, home=home)
                found.append(viewer.report("found"))
                viewer.report("written")
                self.assertEqual(viewer.close(), 0, viewer.process.stderr)
                viewer.server.__exit__(None, None, None)
            return found

        program = runs("program")
        self.assertEqual(program[1], {"kind": "found", "local": "kept in localStorage",
                                      "indexedDB": "kept in IndexedDB"})
        self.assertSame(program, runs("bare"))

    # --- pages the user works with ------------------------------------------

    def test_a_form_is_filled_in_and_sent(self):
        def act(viewer):
            viewer.click(viewer.load["x"], viewer.load["y"])
            viewer.key("Return")  # the name is required: nothing is sent
            invalid = viewer.report("invalid")
            viewer.type("Ada Lovelace")
            viewer.key("Return")
            return viewer.load["focused"], invalid, viewer.report("result"), len(viewer.server.gets("/form-done"))

        routes = {"/dashboard": corpus_page("form"), "/form-done": corpus_page("form-done")}
        program, bare = self.both(routes, act)
        self.assertEqual(program[2]["query"], "?name=Ada+Lovelace&plan=Team&news=on&size=l&note=First+line")
        self.assertSame(program, bare)

    def test_a_file_input_gets_the_chosen_file(self):
        folder = tempfile.mkdtemp(prefix="tovane-corpus-upload-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        chosen = os.path.join(folder, "report.csv")
        with open(chosen, "w") as f:
            f.write("month,total\njanuary,1234\n")

        def act(viewer):
            viewer.click(viewer.load["x"], viewer.load["y"])
            chooser = wait_for(lambda: (lambda w: w if w and w != viewer.window else None)(
                self.desktop.x(["xdotool", "getactivewindow"]).strip()), timeout=SLOW, what="the file chooser")

            def choose():
                # A chooser still busy with its first folder may drop keys:
                # type the path again until the page has the file.
                if viewer.server.reports_of(kind="result"):
                    return True
                if self.desktop.x(["xdotool", "getactivewindow"]).strip() == chooser:
                    viewer.key("ctrl+l", "ctrl+a")
                    viewer.type(chosen)
                    viewer.key("Return")
                return not quiet_for(lambda: viewer.server.reports_of(kind="result"), 10)

            wait_for(choose, timeout=SLOW, interval=0, what="the upload")
            return self.desktop.title(chooser), viewer.report("result")

        program, bare = self.both({"/dashboard": corpus_page("file-input")}, act)
        self.assertEqual(program[1]["text"], "month,total\njanuary,1234\n")
        self.assertSame(program, bare)

    def test_the_print_dialog_opens_from_window_print_and_cancels(self):
        def act(viewer):
            viewer.click()
            wait_for(lambda: self.desktop.windows("Print"), timeout=SLOW, what="the print dialog")
            viewer.key("Escape")
            wait_for(lambda: not self.desktop.windows("Print"), timeout=SLOW, what="the print dialog to close")
            return viewer.report("result")

        program, bare = self.both({"/dashboard": corpus_page("print")}, act)
        self.assertSame(program, bare)

    def test_clipboard_copy_and_paste(self):
        # The page copies and the user pastes; the page reads its own copy
        # from script. Then another program copies: the user's paste still
        # reaches the page, a read from script does not (the engine asks its
        # embedder, and the shell refuses clipboard reading without a prompt).
        def act(viewer):
            viewer.click()
            copied = viewer.report("copied")
            viewer.key("ctrl+v")
            pasted = viewer.report("pasted")
            viewer.click()
            own = viewer.report("read")
            owner = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                       "clipboard_owner.py"), "from another program"],
                                     env=self.desktop.env(), stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(owner.stdout.readline().strip(), "ready")
                viewer.click()
                foreign = viewer.report("read", count=2)
                viewer.key("ctrl+v")
                return copied, pasted, own, foreign, viewer.report("pasted", count=2)
            finally:
                owner.terminate()
                owner.wait(30)
                owner.stdout.close()

        program, bare = self.both({"/dashboard": corpus_page("clipboard")}, act)
        self.assertEqual(program[1]["text"], "copied by the page")
        self.assertEqual(program[4]["text"], "from another program")
        self.assertFalse(program[3]["read"]["ok"], "a script read another program's copy")
        self.assertSame(program, bare)

    def test_an_audio_clip_plays_on_a_click(self):
        def act(viewer):
            viewer.click()
            return viewer.report("play"), viewer.report("result")

        program, bare = self.both({"/dashboard": corpus_page("audio"), "/tone.wav": ("audio/wav", tone())}, act)
        self.assertSame(program, bare)

    def test_a_sign_in_pop_up_of_another_site_posts_back_and_closes(self):
        other = DashboardServer(port=OTHER_PORT, routes={"/signin-popup": corpus_page("signin-popup")}).__enter__()
        self.addCleanup(other.__exit__, None, None, None)

        def act(viewer):
            before = len(self.desktop.managed_windows())
            viewer.click()
            opened = viewer.report("opened")
            result = viewer.report("result")
            wait_for(lambda: len(self.desktop.managed_windows()) == before, timeout=SLOW,
                     what="the pop-up's window to go")
            return opened, result

        program, bare = self.both({"/dashboard": corpus_page("signin", POPUP="/signin-popup")}, act)
        self.assertEqual(program[1], {"kind": "result", "closed": True, "origin": OTHER,
                                      "data": {"token": "signed-in"}, "fromPopup": True})
        self.assertSame(program, bare)
        self.assertEqual([(r["origin"], r["hasOpener"]) for r in other.reports_of(kind="popup")],
                         [(OTHER, True)] * 2)

    # --- files a page saves ---------------------------------------------------

    def saved(self, viewer, count):
        try:
            return wait_for(lambda: (lambda f: f if f is not None and len(f) >= count else None)(
                files_in(viewer.downloads())), timeout=SLOW, what=f"{count} file(s) saved by the {viewer.kind}")
        except AssertionError as error:
            raise AssertionError(f"{error}; {viewer.state()}") from None

    def export(self, which, on_load=False):
        routes = {"/dashboard": corpus_page("export", WHICH=which, ON_LOAD="true" if on_load else "false")}
        for n in (1, 2, 3):
            routes[f"/file-{n}"] = ("text/csv", f"part,{n}\n")
        return routes

    def test_a_file_made_in_the_page_saves_from_a_blob_link(self):
        self.check_export("blob", b"month,total\njanuary,1234\n")

    def test_a_file_made_in_the_page_saves_from_a_data_link(self):
        self.check_export("data", b"month,total\nfebruary,2345\n")

    def check_export(self, which, content):
        """A click on the page saves export.csv with `content`, in both."""
        def act(viewer):
            viewer.click()
            viewer.report("started")
            return self.saved(viewer, 1)

        program, bare = self.both(self.export(which), act)
        self.assertEqual(program, {"export.csv": content})
        self.assertSame(program, bare)

    def allow_when_asked(self, viewer, most_before_answer):
        """The program's several-downloads prompt, answered Allow; checks that
        no more than `most_before_answer` files were saved before the answer."""
        try:
            prompt = wait_for(lambda: viewer.bus.find(APP, "label", contains="wants to download several files"),
                              timeout=SLOW, what="the several-downloads prompt")
        except AssertionError as error:
            raise AssertionError(f"{error}; {viewer.state()}") from None
        self.assertEqual(prompt["name"], "127.0.0.1 wants to download several files")
        self.assertLessEqual(len(files_in(viewer.downloads()) or {}), most_before_answer)
        allow = viewer.bus.find(APP, "push button", name="Allow")
        self.desktop.x(["xdotool", "mousemove", str(allow["x"] + allow["width"] // 2),
                        str(allow["y"] + allow["height"] // 2), "click", "1"], check=True)

    def settled(self, viewer):
        """What the viewer has saved once nothing more arrives for a while."""
        last = self.saved(viewer, 1)
        while True:
            time.sleep(5)
            now = files_in(viewer.downloads())
            if now == last:
                return now
            last = now

    def assertNoneDropped(self, program, bare):
        # The rule "several downloads are never dropped": the bare engine
        # lets a download that starts while another is still being decided
        # cancel it (which are lost depends on timing), while the program
        # keeps every one. What the bare view saved, the program saved too.
        self.assertEqual(program, {f"part-{n}.csv": f"part,{n}\n".encode() for n in (1, 2, 3)})
        self.assertLessEqual(set(bare.items()), set(program.items()))

    def test_three_downloads_from_one_click_are_all_saved(self):
        # The rule "one user action, one effect": the click's own file and the
        # one file a page may save without a click are saved at once; the
        # third waits behind the several-downloads prompt (as in browsers),
        # and is saved when the user allows it.
        def act(viewer):
            viewer.click()
            viewer.report("started")
            if viewer.kind != "program":
                return self.settled(viewer)
            try:
                asked = wait_for(lambda: viewer.bus.find(APP, "label", contains="wants to download several files")
                                 or len(files_in(viewer.downloads()) or {}) == 3, timeout=SLOW,
                                 what="three files or the several-downloads prompt")
            except AssertionError as error:
                raise AssertionError(f"{error}; {viewer.state()}") from None
            if isinstance(asked, dict):
                self.allow_when_asked(viewer, 2)
            return self.saved(viewer, 3)

        program, bare = self.both(self.export("three"), act, bus=True)
        self.assertNoneDropped(program, bare)

    def test_three_downloads_without_a_click_wait_for_the_user(self):
        # The rule "one user action, one effect": without a click the program
        # saves the first file and holds the others behind the
        # several-downloads prompt. Once the user allows, the program has all
        # three files.
        def act(viewer):
            viewer.report("started")
            if viewer.kind != "program":
                return self.settled(viewer)
            self.saved(viewer, 1)
            self.allow_when_asked(viewer, 1)
            return self.saved(viewer, 3)

        program, bare = self.both(self.export("three", on_load=True), act, bus=True)
        self.assertNoneDropped(program, bare)

if __name__ == "__main__":
    unittest.main()
