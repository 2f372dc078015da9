"""The program's own widgets (find bar, prompts) as a screen reader sees
them: a private D-Bus session per test carries the accessibility bus, and
queries run in a separate Python process with Debian's AT-SPI bindings.

Run as a script, it prints the widgets of the application named argv[1] as
JSON: [{"role", "name", "x", "y", "width", "height", "showing", "focused"}], leaving out
the page's own content (its document shows only with its title as its name).
"""

import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class AccessibilityBus:
    """dbus-daemon for one test; the accessibility bus starts on demand."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.address = None
        self._daemon = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self._daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=self.desktop.env(), start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.address = pipe.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        return self

    def __exit__(self, *exc):
        if self._daemon and self._daemon.poll() is None:
            # The bus's own group: the daemon and the accessibility bus it started.
            os.killpg(self._daemon.pid, signal.SIGTERM)
            self._daemon.wait(10)

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "GTK_A11Y": "atk", "NO_AT_BRIDGE": "0"}

    def widgets(self, application, page_may_hang=False):
        """`page_may_hang`: give up soon on the page's own nodes (a page that
        doesn't answer); otherwise a busy machine gets the bus's own patience."""
        result = subprocess.run(
            ["/usr/bin/python3", os.path.join(HERE, "accessibility.py"), application]
            + (["--page-may-hang"] if page_may_hang else []),
            env=self.desktop.env(**self.env()), capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            return []
        return json.loads(result.stdout or "[]")

    def find(self, application, role, name=None, contains=None, page_may_hang=False):
        for widget in self.widgets(application, page_may_hang):
            if widget["role"] != role or not widget["showing"]:
                continue
            if name is not None and widget["name"] != name:
                continue
            if contains is not None and contains not in widget["name"]:
                continue
            return widget
        return None


def _dump(application, page_may_hang=False):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import GLib, Atspi

    # A page that doesn't answer must not stall the shell's own widgets: its
    # nodes (served by the web process) give up soon and are left out.
    if page_may_hang:
        Atspi.set_timeout(2000, 15000)
    found = []

    def visit(node, depth):
        try:
            visit_node(node, depth)
        except GLib.Error:
            pass

    def visit_node(node, depth):
        if node is None or depth > 40:
            return
        try:
            role = node.get_role_name()
        except GLib.Error:
            return  # a page's content whose web process waits on a dialog of the engine's
        if role in ("document web", "document frame", "embedded"):
            # The page's content is left out; the document itself is named by its title.
            found.append({"role": role, "name": node.get_name() or "", "showing": True})
            return
        states = node.get_state_set()
        entry = {"role": role, "name": node.get_name() or "",
                 "showing": states.contains(Atspi.StateType.SHOWING),
                 "focused": states.contains(Atspi.StateType.FOCUSED)}
        if role != "application":  # the only node without a place on the screen
            box = node.get_extents(Atspi.CoordType.SCREEN)
            entry.update(x=box.x, y=box.y, width=box.width, height=box.height)
        found.append(entry)
        for i in range(node.get_child_count()):
            visit(node.get_child_at_index(i), depth + 1)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == application:
            visit(app, 0)
    print(json.dumps(found))


if __name__ == "__main__":
    _dump(sys.argv[1], "--page-may-hang" in sys.argv[2:])
