"""Installs the Debian package in a fresh minimal Debian 12 root, starts the
program there and purges the package again.

    clean_root.py [--when-asked] <build dir>

With --when-asked (as ctest runs it) it does nothing, and exits with 77
(skipped), unless TOVANE_CLEAN_ROOT=1.

1. mmdebstrap makes a minbase bookworm root (under <build dir>/clean-root)
   from the Debian mirrors this machine's apt uses.
2. apt installs the package there without recommends: only its Depends,
   resolved by apt, are there to run it. No X server or test tool is
   installed in the root.
3. The program runs in the root (chroot, no network) on an X server of this
   machine, whose socket is bound into the root: its window titled "Tovane"
   must appear, the web engine must start, and closing the window must end
   the program with status 0. The program must write nothing outside its
   home folder.
4. apt purges the package: all its files go (and at most caches that other
   packages' triggers made for it), nothing is added, and no path in the
   root names the product any more.

Needs root (chroot, mounts) and the network (Debian's mirrors). Prints the
figures: package size, time to make the root, to install, to open the
window, to purge.
"""

import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from harness import Desktop, wait_for  # noqa: E402

SUITE = "bookworm"
PACKAGE = "tovane-desktop"
HOME = "/tmp/tovane-home"  # inside the root
# Left out when comparing the root's files: kernel file systems, scratch
# space, and the package manager's own books and caches.
VOLATILE = ("proc", "sys", "dev", "run", "tmp", "var/cache", "var/log", "var/lib/apt",
            "var/lib/dpkg", "etc/resolv.conf", "etc/ld.so.cache")


def log(message):
    print(message, flush=True)


def run(command, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run(command, text=True, **kwargs)


def host_mirrors():
    """sources.list lines of the Debian archives this machine's apt uses for the suite."""
    entries = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        if not os.path.isfile(path):
            continue
        with open(path) as file:
            text = file.read()
        if path.endswith(".sources"):
            for stanza in text.split("\n\n"):
                fields = {}
                for line in stanza.splitlines():
                    if ":" in line and not line.startswith(("#", " ")):
                        key, value = line.split(":", 1)
                        fields[key.strip().lower()] = value.split()
                if "deb" in fields.get("types", []):
                    for uri in fields.get("uris", []):
                        for suite in fields.get("suites", []):
                            entries.append((uri, suite))
        elif path.endswith(".list"):
            for line in text.splitlines():
                words = line.split()
                if len(words) >= 3 and words[0] == "deb":
                    words = [w for w in words if not w.startswith("[")]
                    entries.append((words[1], words[2]))
    lines = [f"deb {uri} {suite} main" for uri, suite in entries
             if suite == SUITE or suite.startswith(SUITE + "-")]
    return list(dict.fromkeys(lines)) or [f"deb http://deb.debian.org/debian {SUITE} main"]


def in_root(root, *command, **kwargs):
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
           "LC_ALL": "C.UTF-8"}
    return run(["chroot", root, "/usr/bin/env", "-i"] + [f"{k}={v}" for k, v in env.items()]
               + list(command), **kwargs)


def volatile(relative):
    return any(relative == v or relative.startswith(v + "/") for v in VOLATILE)


def snapshot(root):
    """Every path in the root, relative, outside the volatile places."""
    paths = set()
    for directory, dirs, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative != ".":
            if volatile(relative):
                dirs[:] = []
                continue
            paths.add("/" + relative)
        for name in files:
            path = "/" + os.path.normpath(os.path.join(relative, name))
            if not volatile(path[1:]):
                paths.add(path)
    return paths


def descendants(pid):
    """(PID, command name) of the processes below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as file:
                    stat = file.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append((int(entry), name))
    found, queue = [], [pid]
    while queue:
        for child, name in children.get(queue.pop(), []):
            found.append((child, name))
            queue.append(child)
    return found


def sandboxed(pid, program_pid):
    """Whether pid runs in the engine's sandbox: a mount namespace other than
    the program's, and a system call filter."""
    with open(f"/proc/{pid}/status") as status:
        seccomp = [line.split()[1] for line in status if line.startswith("Seccomp:")]
    return os.readlink(f"/proc/{pid}/ns/mnt") != os.readlink(f"/proc/{program_pid}/ns/mnt") and seccomp == ["2"]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make_root(work, figures):
    root = os.path.join(work, "root")
    mirrors = host_mirrors()
    log(f"== a minimal {SUITE} root from: {'; '.join(mirrors)}")
    started = time.monotonic()
    run(["mmdebstrap", "--variant=minbase", "--mode=root", "--quiet", SUITE, root] + mirrors)
    figures["making the root"] = f"{time.monotonic() - started:.0f} s"
    return root


def mount_root(root):
    """Mounts live in this process's own mount namespace and end with it."""
    run(["mount", "--bind", root, root])  # a mount point, as the engine's sandbox needs
    run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")])
    run(["mount", "--rbind", "/dev", os.path.join(root, "dev")])
    run(["mount", "-t", "sysfs", "sysfs", os.path.join(root, "sys")])


def install(root, deb, figures):
    """Installs the package with apt; returns the paths dpkg lists for it."""
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
    shutil.copy(deb, os.path.join(root, "tmp"))
    log(f"== apt-get install ./{os.path.basename(deb)} --no-install-recommends")
    started = time.monotonic()
    in_root(root, "apt-get", "update", "-q")
    result = in_root(root, "apt-get", "install", "-y", "-q", "--no-install-recommends",
                     f"/tmp/{os.path.basename(deb)}", capture_output=True)
    figures["installing (apt-get update + install)"] = f"{time.monotonic() - started:.0f} s"
    log(result.stdout)
    for line in result.stdout.splitlines():
        if line.startswith(("Need to get", "After this operation")) or "newly installed" in line:
            figures.setdefault("apt", []).append(line.strip())
    owned = in_root(root, "dpkg", "-L", PACKAGE, capture_output=True).stdout.split()
    owned = [p for p in owned if p != "/."]
    check("/usr/bin/tovane-desktop" in owned, f"dpkg -L {PACKAGE}: {owned}")
    log("== the package's files:\n" + "\n".join(owned))
    return owned


def run_program(root, work, figures):
    """Starts the program in the root without network, on an X server of this
    machine; closes its window; returns its exit status."""
    log("== the program on this machine's X server, without network")
    os.makedirs(os.path.join(root, HOME.lstrip("/"), "runtime"), mode=0o700, exist_ok=True)
    with Desktop() as desktop:
        sockets = os.path.join(root, "tmp/.X11-unix")
        os.makedirs(sockets, exist_ok=True)
        run(["mount", "--bind", "/tmp/.X11-unix", sockets])
        # The XDG folders too: some libraries (Mesa's shader cache) look up
        # the home folder in the password file rather than in HOME.
        env = {"DISPLAY": desktop.display, "HOME": HOME, "XDG_RUNTIME_DIR": HOME + "/runtime",
               "XDG_CACHE_HOME": HOME + "/.cache", "XDG_CONFIG_HOME": HOME + "/.config",
               "XDG_DATA_HOME": HOME + "/.local/share", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        started = time.monotonic()
        with open(os.path.join(work, "program.log"), "w+") as stderr:
            program = subprocess.Popen(
                ["unshare", "--net", "chroot", root, "/usr/bin/env", "-i"]
                + [f"{k}={v}" for k, v in env.items()] + ["/usr/bin/tovane-desktop"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                def window():
                    check(program.poll() is None, f"the program ended with {program.returncode}")
                    return desktop.windows("Tovane")
                windows = wait_for(window, timeout=120, what='a window titled "Tovane"')
                figures["start to window"] = f"{time.monotonic() - started:.1f} s"
                check(len(windows) == 1, f"windows: {windows}")

                # The engine's processes run in the root (the page then fails to load).
                def engine():
                    check(program.poll() is None, f"the program ended with {program.returncode}")
                    names = [name for _, name in descendants(program.pid)]
                    return all(any(n.startswith(p) for n in names)
                               for p in ("WebKitWebProc", "WebKitNetwork"))
                wait_for(engine, timeout=60, what="the web engine's processes")
                # The installed program's web process runs in the sandbox.
                web = [pid for pid, name in descendants(program.pid) if name.startswith("WebKitWebProc")]
                check(all(sandboxed(pid, program.pid) for pid in web), "the web process is not sandboxed")
                figures["web process sandboxed"] = "yes (own mount namespace, Seccomp: 2)"
                desktop.close(windows[0])
                status = program.wait(60)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
            stderr.seek(0)
            messages = stderr.read()
        log(f"exit status {status}; standard error:\n{messages}")
        run(["umount", sockets])
    return status


def purge(root, owned, installed, figures):
    log(f"== apt-get purge {PACKAGE}")
    started = time.monotonic()
    in_root(root, "apt-get", "purge", "-y", "-q", PACKAGE)
    figures["purging"] = f"{time.monotonic() - started:.0f} s"
    shutil.rmtree(os.path.join(root, HOME.lstrip("/")))
    purged = snapshot(root)
    status = in_root(root, "dpkg-query", "-W", "-f", "${db:Status-Abbrev}", PACKAGE,
                     capture_output=True, check=False)
    check(status.returncode != 0 or not status.stdout.strip(),
          f"dpkg still knows {PACKAGE}: {status.stdout}")
    # Gone: every file of the package, and its folders that no other package shares.
    stayed = {path for path in owned if os.path.lexists(os.path.join(root, path.lstrip("/")))}
    removed = installed - purged
    check(set(owned) - stayed <= removed, f"purge left {sorted(set(owned) - stayed - removed)}")
    # Beyond the package's files, purge may only drop files no package owns:
    # caches that other packages' triggers made for it (the icon theme's).
    for path in sorted(removed - set(owned)):
        owners = in_root(root, "dpkg-query", "-S", path, capture_output=True, check=False)
        check(owners.returncode != 0, f"purge removed {path}, which {owners.stdout.strip()} owns")
        log(f"purge also removed {path}, made for the package by a trigger")
    for path in sorted(stayed):
        check(os.path.isdir(os.path.join(root, path.lstrip("/"))), f"{path} stayed")
        owners = in_root(root, "dpkg-query", "-S", path, capture_output=True, check=False).stdout
        check(owners.strip(), f"{path} stayed but no package owns it")
    check(not (purged - installed), f"purge added {sorted(purged - installed)}")
    leftovers = []
    for directory, dirs, files in os.walk(root):
        if directory == root:
            dirs[:] = [d for d in dirs if d not in ("proc", "sys", "dev", "run", "tmp")]
        leftovers += [os.path.join(directory, n) for n in dirs + files if "tovane" in n.lower()]
    check(not leftovers, f"left in the root: {leftovers}")


def main(build_dir):
    figures = {}
    debs = glob.glob(os.path.join(build_dir, "package", f"{PACKAGE}_*_amd64.deb"))
    check(len(debs) == 1, f"expected one package in {build_dir}/package (ctest's package test makes it): {debs}")
    deb = debs[0]
    figures["package size"] = f"{os.path.getsize(deb) / 1024:.0f} kB"

    work = os.path.join(os.path.abspath(build_dir), "clean-root")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = make_root(work, figures)
    mount_root(root)
    owned = install(root, deb, figures)
    installed = snapshot(root)
    status = run_program(root, work, figures)
    check(status == 0, f"exit status {status}")
    after_run = snapshot(root)
    check(after_run == installed,
          f"the program changed the root outside {HOME}: added {sorted(after_run - installed)}, "
          f"removed {sorted(installed - after_run)}")
    purge(root, owned, installed, figures)

    log("== figures")
    for name, value in figures.items():
        for line in (value if isinstance(value, list) else [value]):
            log(f"{name}: {line}")
    run(["umount", "--recursive", "--lazy", root])
    shutil.rmtree(work, ignore_errors=True)
    log("clean-root: passed")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--when-asked"]:
        del sys.argv[1]
        if os.environ.get("TOVANE_CLEAN_ROOT") != "1":
            log("skipped: set TOVANE_CLEAN_ROOT=1 or run `ctest --preset clean-root`")
            sys.exit(77)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if os.environ.get("TOVANE_CLEAN_ROOT_NAMESPACE") != "1":
        if os.geteuid() != 0:
            sys.exit("clean_root.py needs root (chroot and mounts)")
        started = time.monotonic()
        env = dict(os.environ, TOVANE_CLEAN_ROOT_NAMESPACE="1")
        code = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable]
                              + sys.argv, env=env).returncode
        log(f"clean-root run: {time.monotonic() - started:.0f} s")
        sys.exit(code)
    main(sys.argv[1])
