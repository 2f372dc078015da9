"""Headless Wayland sessions for the end-to-end tests.

Programs reach a session through its env(), which harness.Program takes in
place of an X desktop: GDK_BACKEND=wayland and WAYLAND_DISPLAY set to the
compositor's socket (an absolute path, so each program keeps its own
XDG_RUNTIME_DIR), and no DISPLAY.

Weston (its headless backend) is the reference compositor. It has no way for
another client to ask a window to close, so closing is done in a sway
session (wlroots' headless backend): `swaymsg kill` sends the window
xdg_toplevel.close, exactly what a title bar's close button or Alt+F4 does.
"""

import json
import os
import shutil
import subprocess
import tempfile

from harness import wait_for

NOBODY = 65534


class WaylandSession:
    """A compositor on its own socket in a runtime folder of its own."""

    size = (1920, 1200)

    def __init__(self):
        self.runtime_dir = None
        self.socket = None
        self._process = None
        self._log = None

    def command(self):
        raise NotImplementedError

    def compositor_env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        return env

    def _socket_name(self):
        names = [n for n in os.listdir(self.runtime_dir)
                 if n.startswith("wayland-") and not n.endswith(".lock")]
        return names[0] if names else None

    def _ready(self):
        return self._socket_name()

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            # Nothing outlives a start-up that failed half-way.
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="tovane-wayland-")
        os.chmod(self.runtime_dir, 0o700)
        self._log = tempfile.TemporaryFile()
        self._process = subprocess.Popen(self.command(), env=self.compositor_env(),
                                         stdin=subprocess.DEVNULL, stdout=self._log,
                                         stderr=self._log)

        def ready():
            if self._process.poll() is not None:
                raise AssertionError(f"{self.name} ended with {self._process.returncode}: {self.log()}")
            return self._ready()
        wait_for(ready, timeout=60, interval=0.05, what=f"{self.name}'s socket")
        self.socket = os.path.join(self.runtime_dir, self._socket_name())

    def __exit__(self, *exc):
        if self._process and self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        if self._log:
            self._log.close()
            self._log = None
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def log(self):
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")[-4000:]

    def env(self, **extra):
        """The environment of a client of this session."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(GDK_BACKEND="wayland", WAYLAND_DISPLAY=self.socket)
        env.update(extra)
        return env


class Weston(WaylandSession):
    """weston with its headless backend and the desktop shell: windows keep
    the size they ask for."""

    name = "weston"

    def command(self):
        return ["weston", "--backend=headless-backend.so", "--use-pixman",
                f"--width={self.size[0]}", f"--height={self.size[1]}",
                "--shell=desktop-shell.so", "--socket=wayland-tovane",
                "--no-config", "--idle-time=0"]


class Sway(WaylandSession):
    """sway with wlroots' headless backend. Windows float, as on a stacking
    desktop, so they keep the size they ask for; windows can be listed and
    asked to close through sway's IPC."""

    name = "sway"
    CONFIG = ("xwayland disable\n"
              "output HEADLESS-1 mode {width}x{height}\n"
              "for_window [app_id=\".*\"] floating enable\n")

    def command(self):
        config = os.path.join(self.runtime_dir, "config")
        with open(config, "w") as file:
            file.write(self.CONFIG.format(width=self.size[0], height=self.size[1]))
        os.chmod(config, 0o644)
        command = ["sway", "--config", config]
        if os.geteuid() == 0:
            # sway refuses to run as root; the session runs as nobody and
            # root's clients can still reach its sockets.
            os.chown(self.runtime_dir, NOBODY, NOBODY)
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
        return command

    def compositor_env(self):
        env = super().compositor_env()
        env.update(WLR_BACKENDS="headless", WLR_HEADLESS_OUTPUTS="1", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1", HOME=self.runtime_dir)
        return env

    def _ipc_socket(self):
        names = [n for n in os.listdir(self.runtime_dir) if n.startswith("sway-ipc.")]
        return os.path.join(self.runtime_dir, names[0]) if names else None

    def _ready(self):
        return self._socket_name() and self._ipc_socket()

    def message(self, *args):
        env = dict(os.environ, SWAYSOCK=self._ipc_socket())
        result = subprocess.run(["swaymsg", "--raw"] + list(args), env=env,
                                capture_output=True, text=True, check=True)
        return json.loads(result.stdout)

    def windows(self, app_id):
        """Every window of the application id: {"name", "pid", "rect", "window_rect", ...}."""
        found = []

        def walk(node):
            if node.get("app_id") == app_id:
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.message("-t", "get_tree"))
        return found

    def close(self, app_id):
        """Asks the application's windows to close (xdg_toplevel.close)."""
        for reply in self.message(f'[app_id="^{app_id}$"] kill'):
            if not reply.get("success"):
                raise AssertionError(f"sway could not close {app_id}: {reply}")
