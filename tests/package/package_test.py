"""The Debian package the `package` workflow ships (the release preset's
build, packed by cpack): name, control fields, contents, the product binary
inside it, and lintian. The test runs that workflow itself."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["SOURCE_DIR"]
TEST_URLS = os.environ["TEST_URLS"].split("|")
TEST_CERT = os.environ["TEST_CERT"]
# Where CMakePresets.json's release preset builds.
BUILD_DIR = os.path.join(SOURCE_DIR, "build", "release")
PACKAGE_DIR = os.path.join(BUILD_DIR, "package")
IDENTIFIER = "com.tovane.desktop"

FILES = {
    "usr/bin/tovane-desktop",
    "usr/lib/tovane-desktop/web-extensions/libshell-bridge.so",
    f"usr/share/applications/{IDENTIFIER}.desktop",
    f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
    f"usr/share/icons/hicolor/32x32/apps/{IDENTIFIER}.png",
    f"usr/share/icons/hicolor/128x128/apps/{IDENTIFIER}.png",
    f"usr/share/icons/hicolor/256x256/apps/{IDENTIFIER}.png",
    "usr/share/doc/tovane-desktop/copyright",
    "usr/share/doc/tovane-desktop/changelog.gz",
    "usr/share/man/man1/tovane-desktop.1.gz",
}

# Lintian warnings that may remain, each with the reason it does (see docs/platforms.md).
ALLOWED_WARNINGS = set()


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def cache_value(name):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise AssertionError(f"{name} is not in the release build's cache")


def build_package():
    """Runs the package workflow; returns the package it made."""
    for stale in glob.glob(os.path.join(PACKAGE_DIR, "*.deb")):
        os.remove(stale)  # a stale package must not pass for a new one
    result = subprocess.run(["cmake", "--workflow", "--preset", "package"], cwd=SOURCE_DIR,
                            capture_output=True, text=True)
    made = glob.glob(os.path.join(PACKAGE_DIR, "*.deb"))
    if result.returncode != 0 or len(made) != 1:
        raise AssertionError(f"the package workflow failed ({result.returncode}, made {made}):\n"
                             f"{result.stdout[-4000:]}{result.stderr[-4000:]}")
    return made[0]


def setUpModule():
    global ROOT, PACKAGE, VERSION, DASHBOARD_URL
    PACKAGE = build_package()
    VERSION = cache_value("CMAKE_PROJECT_VERSION")
    DASHBOARD_URL = cache_value("TOVANE_DASHBOARD_URL")
    if os.path.basename(PACKAGE) != f"tovane-desktop_{VERSION}_amd64.deb":
        raise AssertionError(f"the package is named {os.path.basename(PACKAGE)}")
    ROOT = tempfile.mkdtemp(prefix="tovane-deb-")
    run(["dpkg-deb", "-x", PACKAGE, ROOT])


def tearDownModule():
    shutil.rmtree(ROOT, ignore_errors=True)


def field(name):
    return run(["dpkg-deb", "-f", PACKAGE, name]).strip()


class Control(unittest.TestCase):
    def test_fields(self):
        for name, expected in (("Package", "tovane-desktop"), ("Version", VERSION),
                               ("Architecture", "amd64"), ("Section", "net"),
                               ("Priority", "optional"), ("Homepage", "https://tovane.com/")):
            with self.subTest(field=name):
                self.assertEqual(field(name), expected)
        self.assertRegex(field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertRegex(field("Description"), r"^Tovane dashboard in a window of its own\n .+")

    def test_depends_are_the_packages_of_the_libraries_the_program_links_and_the_sandbox(self):
        # The program (which loads the engine itself, once its window shows)
        # and the module its engine loads into its web processes, which is
        # linked with the engine: through it the engine's package is a
        # dependency computed like every other.
        needed = set()
        for binary, engine in (("usr/bin/tovane-desktop", False),
                               ("usr/lib/tovane-desktop/web-extensions/libshell-bridge.so", True)):
            linked = re.findall(r"^\s*NEEDED\s+(\S+)$", run(["objdump", "-p", os.path.join(ROOT, binary)]), re.M)
            self.assertEqual("libwebkit2gtk-4.1.so.0" in linked, engine, binary)
            needed.update(linked)
        # The packages that own the 64-bit run-time libraries on this (build) machine.
        lines = run(["dpkg-query", "-S"] + [f"*/x86_64-linux-gnu/{library}" for library in needed])
        owners = {line.split(":")[0] for line in lines.splitlines()
                  if any(line.endswith("/" + library) for library in needed)}
        depends = {}
        for item in field("Depends").split(", "):
            name, _, version = item.partition(" ")
            depends[name] = version
        # The sandbox's programs are run, not linked.
        self.assertEqual(set(depends), owners | {"bubblewrap", "xdg-dbus-proxy"})
        # dpkg-shlibdeps gives the minimum versions the linked symbols need.
        self.assertRegex(depends["libc6"], r"^\(>= [0-9.]+\)$")
        self.assertRegex(depends["libwebkit2gtk-4.1-0"], r"^\(>= [0-9.]+\)$")


class Contents(unittest.TestCase):
    def test_exactly_the_product_files_owned_by_root(self):
        listing = run(["dpkg-deb", "-c", PACKAGE]).splitlines()
        files, modes = set(), {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(maxsplit=5)
            path = path.removeprefix("./")
            self.assertEqual(owner, "root/root", path)
            if not mode.startswith("d"):
                files.add(path)
                modes[path] = mode
            else:
                self.assertEqual(mode, "drwxr-xr-x", path)
        self.assertEqual(files, FILES)
        for path, mode in modes.items():
            with self.subTest(path=path):
                self.assertEqual(mode, "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--")

    def test_copyright_is_machine_readable(self):
        with open(os.path.join(ROOT, "usr/share/doc/tovane-desktop/copyright")) as file:
            text = file.read()
        self.assertTrue(text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(text, r"\nFiles: \*\nCopyright: .+\nLicense: \S+")

    def test_changelog_names_this_version(self):
        changelog = run(["zcat", os.path.join(ROOT, "usr/share/doc/tovane-desktop/changelog.gz")])
        self.assertTrue(changelog.startswith(f"tovane-desktop ({VERSION}) "), changelog)


class ProductBinary(unittest.TestCase):
    """The package carries the product build, never a test twin."""

    @classmethod
    def setUpClass(cls):
        cls.binary = os.path.join(ROOT, "usr/bin/tovane-desktop")
        with open(cls.binary, "rb") as file:
            cls.data = file.read()

    def test_dashboard_address_is_the_product_one(self):
        self.assertIn(DASHBOARD_URL.encode(), self.data)
        for url in TEST_URLS:
            with self.subTest(url=url):
                self.assertNotIn(url.encode(), self.data)

    def test_no_trusted_test_certificate(self):
        with open(TEST_CERT) as file:
            body = "".join(line for line in file.read().splitlines() if "-----" not in line)
        self.assertNotIn(body[:64].encode(), self.data)
        self.assertNotIn(b"BEGIN CERTIFICATE", self.data)
        imports = run(["nm", "-D", "--undefined-only", self.binary])
        self.assertNotIn("allow_tls_certificate_for_host", imports)

    def test_stripped(self):
        sections = run(["readelf", "-S", "-W", self.binary])
        for section in (".symtab", ".debug_info"):
            with self.subTest(section=section):
                self.assertNotIn(section, sections)


class Lintian(unittest.TestCase):
    def test_no_errors_and_no_unexplained_warnings(self):
        result = subprocess.run(["lintian", "--no-cfg", "--display-info", PACKAGE],
                                capture_output=True, text=True)
        report = result.stdout + result.stderr
        tags = re.findall(r"^([EWIXO]): tovane-desktop(?: \w+)?: (\S+)", report, re.M)
        self.assertEqual([tag for level, tag in tags if level == "E"], [], report)
        self.assertLessEqual({tag for level, tag in tags if level == "W"}, ALLOWED_WARNINGS, report)
        self.assertEqual(result.returncode, 0, report)


if __name__ == "__main__":
    unittest.main()
