"""The program in a network namespace of its own, where the test decides
when the network comes: a dashboard that fails, comes back, and then a
network change under the shown dashboard.

Meant to be started as
    unshare --net -- /usr/bin/python3 -m recovery_namespace DISPLAY
It starts with only loopback up and no default route (the desktop's network
monitor says "no network"), and the dashboard behind a certificate the
program refuses: the failure page. Then the trusted dashboard: the shell's
retry shows it. Then a default route appears (the monitor's network-changed
signal, "network available"), and once the page has heard of it, F5 goes
to the focused window through XTEST. Prints {"dashboard_gets": n,
"loads": n} as one JSON line, or {"error": ..., "stderr": ...} with exit
status 1.
"""

import json
import subprocess
import sys

from harness import OTHER_CERT, OTHER_KEY, DashboardServer, Program, wait_for

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body><h1>Dashboard</h1><script>
function report(kind) { fetch('/report', {method: 'POST', body: JSON.stringify({kind: kind})}); }
addEventListener('load', function () { report('load'); });
addEventListener('online', function () { report('online'); });
</script></body></html>"""


def main():
    display = sys.argv[1]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    program = Program(None, env={"DISPLAY": display}).start()
    step = "start"
    try:
        # Two refused handshakes: the second is the shell's retry from its
        # failure page (the engine may try a refused connection again itself).
        step = "the refused handshake and the shell's retry"
        with DashboardServer(cert=OTHER_CERT, key=OTHER_KEY) as refused:
            wait_for(lambda: refused.tls_failures >= 2, timeout=90, what=step)
        with DashboardServer(routes={"/dashboard": ("text/html", PAGE)}) as server:
            step = "the dashboard, shown by a retry"
            wait_for(lambda: server.reports_of(kind="load"), timeout=60, what=step)
            subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
            # The page hears of the network too ("online"), after the shell
            # has (a reload the shell started would have replaced the page).
            step = "the page's online event, or another load"
            wait_for(lambda: server.reports_of(kind="online") or len(server.reports_of(kind="load")) > 1,
                     timeout=60, what=step)
            # F5's reload marks the end of what the change caused.
            loads = len(server.reports_of(kind="load"))
            subprocess.run(["xdotool", "key", "F5"], env={"DISPLAY": display}, check=True)
            step = "the reload F5 asked for"
            wait_for(lambda: len(server.reports_of(kind="load")) > loads, timeout=60, what=step)
            print(json.dumps({"dashboard_gets": len(server.gets("/dashboard")),
                              "loads": len(server.reports_of(kind="load"))}))
        return 0
    except AssertionError as error:
        program.stop()
        program.wait(10)
        print(json.dumps({"error": str(error), "stderr": program.stderr}))
        return 1
    finally:
        program.cleanup()


if __name__ == "__main__":
    sys.exit(main())
