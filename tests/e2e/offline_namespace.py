"""Runs the program and the local dashboard inside a network namespace of
their own, with only loopback up, so the web view has no network route.

Meant to be started as
    unshare --net -- /usr/bin/python3 -m offline_namespace DISPLAY KIND
with a JSON object {path: [content type, body], ...} of dashboard routes on
standard input. The X server outside is still reached through its socket file.
Waits for the first report whose kind is KIND and prints
{"report": ..., "interfaces": [...]} as one JSON line; on a timeout prints
{"error": ..., "stderr": ...} and exits with status 1.
"""

import json
import socket
import subprocess
import sys

from harness import DashboardServer, Program, wait_for


def main():
    display, kind = sys.argv[1], sys.argv[2]
    routes = {path: tuple(route) for path, route in json.load(sys.stdin).items()}
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    interfaces = sorted(name for _, name in socket.if_nameindex())

    with DashboardServer(routes=routes) as server, \
            Program(None, env={"DISPLAY": display}) as program:
        try:
            wait_for(lambda: server.reports_of(kind=kind), timeout=90,
                     what=f"a {kind!r} report")
        except AssertionError as error:
            program.stop()
            program.wait(10)
            print(json.dumps({"error": str(error), "stderr": program.stderr,
                              "requests": [r[:2] for r in server.requests]}))
            return 1
        print(json.dumps({"report": server.reports_of(kind=kind)[0],
                          "interfaces": interfaces}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
