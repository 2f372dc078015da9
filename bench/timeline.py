"""One start of a candidate, step by step: where the time to the dashboard's
load event goes. Process and connection steps come from `strace -f -ttt`
(execve, connect, and writes to fd -1: marks a developer can put in the
program's code while looking, `write(-1, "name", 5)`); the window's mapping from the X server (a MapNotify on the
root window); the TLS handshake, the request and the page's load event from
the local dashboard. strace slows every system call a little, so the steps'
order and gaps matter here, not the total: bench.py times the total untraced.

Usage: python3 bench/timeline.py --program P --bare B --cert C --key K --port N [--runs 3]
(bench/run.sh --timeline builds the candidates and calls this.)
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


def map_watch(display):
    """The window maps, on time.time()'s clock (strace's)."""
    return bench.MapWatch(display, clock=time.time)


STRACE_LINE = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(\d+\.\d+)\s+(\w+)\((.*)$")


def strace_steps(path, port):
    """(time, step) from the strace log."""
    steps, seen = [], set()

    def once(t, name):
        if name not in seen:
            seen.add(name)
            steps.append((t, name))

    with open(path, errors="replace") as f:
        for line in f:
            m = STRACE_LINE.match(line)
            if not m:
                continue
            t, call, args = float(m.group(2)), m.group(3), m.group(4)
            if "resumed" in line or "= -1 ENOENT" in line:
                continue
            if call == "execve":
                program = os.path.basename(args.split('"')[1]) if '"' in args else "?"
                if not steps:
                    once(t, "process start")
                elif program in ("WebKitWebProcess", "WebKitNetworkProcess", "bwrap", "xdg-dbus-proxy"):
                    once(t, f"{program} started")
            elif call == "write" and args.startswith("-1,"):
                once(t, "mark " + args.split('"')[1].replace("\\0", ""))
            elif call == "connect":
                if ".X11-unix" in args:
                    once(t, "display connected (GTK starting)")
                elif f"htons({port})" in args:
                    once(t, "TCP connect to the dashboard")
                elif "htons(53)" in args:
                    once(t, "name server asked")
    return steps


def run_once(name, command, desktop, dashboard, watch, port, keep):
    home = tempfile.mkdtemp(prefix=f"tovane-timeline-{name}-")
    env = desktop.environment(home)
    log_path = os.path.join(home, "strace.log")
    dashboard.new_run()
    watch.reset()
    bench.wait_for_quiet(0.25, 30)
    process = subprocess.Popen(["strace", "-f", "--seccomp-bpf", "-ttt", "-qq", "-e", "trace=execve,connect,write", "-e", "signal=none",
                                "-o", log_path] + command(home),
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        loaded = dashboard.wait("report", "load", 60)
        time.sleep(0.5)
        if loaded is None:
            return None
        steps = strace_steps(log_path, port)
        if not steps:
            return None
        start = steps[0][0]
        # The dashboard's clock is monotonic; strace's and the map watch's are
        # the wall clock: tie them together through now.
        offset = time.time() - time.monotonic()
        for kind, detail, label in (("tls", "done", "TLS handshake done"), ("GET", "/dashboard", "GET /dashboard"),
                                    ("report", "load", "load event")):
            t = dashboard.wait(kind, detail, 0)
            if t is not None:
                steps.append((t + offset, label))
        if watch.maps:
            steps.append((watch.maps[0], "window mapped"))
        return sorted((round((t - start) * 1000), label) for t, label in steps)
    finally:
        bench.stop_tree(process)
        if keep:
            shutil.copy(log_path, os.path.join(keep, f"{name}.log"))
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--product", help="(accepted for bench/run.sh; not used)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep-logs", metavar="DIR", help="keep each candidate's last strace log in DIR")
    options = parser.parse_args()
    url = f"https://127.0.0.1:{options.port}/dashboard"
    chosen = [("program", lambda home: [options.program]),
              ("bare+sandbox", lambda home: [options.bare, "--sandbox", url, options.cert]),
              ("floor", lambda home: [options.bare, "--sandbox", "--tuned", url, options.cert])]
    dashboard = bench.Dashboard(options.port, options.cert, options.key)
    desktop = bench.Desktop()
    watch = map_watch(desktop.display)
    timelines = {name: [] for name, _ in chosen}
    try:
        for _ in range(options.runs):
            for name, command in chosen:
                steps = run_once(name, command, desktop, dashboard, watch, options.port, options.keep_logs)
                if steps:
                    timelines[name].append(steps)
    finally:
        watch.close()
        desktop.close()
        dashboard.close()
    for name, runs in timelines.items():
        print(f"{name} (median over {len(runs)} traced starts, ms from process start)")
        labels = []
        for steps in runs:
            for _, label in steps:
                if label not in labels:
                    labels.append(label)
        rows = []
        for label in labels:
            times = [t for steps in runs for t, l in steps if l == label]
            rows.append((statistics.median(times), label, len(times)))
        for t, label, count in sorted(rows):
            print(f"  {t:6.0f}  {label}" + ("" if count == len(runs) else f"  (in {count} of {len(runs)})"))
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
