"""The web process sandbox in a Wayland session: under weston, with an X
server beside it (as Xwayland gives a Wayland session) and DISPLAY set, no X
socket reaches the web process. Tried from the web process's side, which
needs root (nsenter); skipped otherwise."""

import os
import socket
import subprocess
import unittest

import test_wayland
from harness import Desktop, web_processes
from wayland import Weston


class NoXServer(unittest.TestCase):
    # The program against a dashboard in a session, as the Wayland tests start it.
    setUp = test_wayland.Dashboard.setUp
    start = test_wayland.Dashboard.start

    def test_no_x_server_reaches_the_web_process_in_weston(self):
        if os.geteuid() != 0:
            self.skipTest("entering the web process's network namespace needs root")
        # An X server beside the compositor, as Xwayland gives a Wayland
        # session: its socket in /tmp/.X11-unix and in the abstract namespace.
        with Desktop() as x, Weston() as session:
            program = self.start(session, env={"DISPLAY": x.display})
            number = x.display.lstrip(":")
            path = f"/tmp/.X11-unix/X{number}"
            abstract = "@" + path
            # Both reach the X server from the program's side.
            self.assertIsNone(connect_error(path))
            self.assertIsNone(connect_error(abstract))
            pids = web_processes(program.process.pid)
            self.assertTrue(pids, "the program has no web process")
            for pid in pids:
                with self.subTest(pid=pid):
                    self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/mnt"),
                                        os.readlink(f"/proc/{program.process.pid}/ns/mnt"))
                    self.assertFalse(os.path.exists(f"/proc/{pid}/root/tmp/.X11-unix"))
                    self.assertIsNotNone(connect_error(f"/proc/{pid}/root{path}"))
                    self.assertIsNotNone(connect_error(abstract, net_of=pid))


def connect_error(address, net_of=None):
    """None when a Unix socket at `address` (@name: an abstract one) takes a
    connection, else why not; from the network namespace of process `net_of`
    (where abstract names live) when given."""
    if net_of is None:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect("\0" + address[1:] if address.startswith("@") else address)
            return None
        except OSError as error:
            return str(error)
    probe = ("import socket,sys\na=sys.argv[1]\ns=socket.socket(socket.AF_UNIX)\ns.settimeout(10)\n"
             "try:\n s.connect('\\0'+a[1:] if a.startswith('@') else a)\nexcept OSError as e:\n print(e); sys.exit(1)\n")
    result = subprocess.run(["nsenter", f"--net=/proc/{net_of}/ns/net", "/usr/bin/python3", "-c", probe, address],
                            capture_output=True, text=True, timeout=60)
    if result.returncode == 1 and result.stdout.strip():
        return result.stdout.strip()  # the probe ran there and was refused
    if result.returncode != 0:
        raise AssertionError(f"could not try from process {net_of}'s network: {result.stderr}")
    return None


if __name__ == "__main__":
    unittest.main()
