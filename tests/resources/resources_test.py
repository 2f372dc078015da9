"""The icon set, the Windows executable's resources and the Linux desktop
integration, read back from the built files."""

import configparser
import io
import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import pefile
from PIL import Image

EXE = os.environ["TOVANE_EXE"]
DESCRIBE_APP = os.environ["DESCRIBE_APP"]
PROJECT_DIR = os.environ["PROJECT_DIR"]
BUILD_DIR = os.environ["BUILD_DIR"]
WINE = os.environ["WINE"]
WINE_PREFIX = os.environ["WINE_PREFIX"]

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_EN_US = 1033
GROUP_ICON_ID = 32512
ICON_ORDER = [32, 16, 24, 48, 64, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def describe(field):
    return subprocess.run([DESCRIBE_APP, field], check=True, capture_output=True).stdout


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    assert data[:8] == PNG_SIGNATURE, "not a PNG"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13, "PNG without a leading IHDR"
    return struct.unpack(">IIBB", data[16:26])


def transparent_corners(image):
    w, h = image.size
    return all(image.getpixel(xy)[3] == 0 for xy in [(0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)])


class Executable:
    """The cross-built program's resources, parsed once."""

    _pe = None

    @classmethod
    def pe(cls):
        if cls._pe is None:
            cls._pe = pefile.PE(EXE)
        return cls._pe

    @classmethod
    def resources(cls):
        """{type: [(id, language, bytes)]} in directory order."""
        pe = cls.pe()
        found = {}
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for entry in kind.directory.entries:
                for lang in entry.directory.entries:
                    rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                    found.setdefault(kind.id, []).append((entry.id, lang.id, pe.get_data(rva, size)))
        return found

    @classmethod
    def group_entries(cls):
        """The icon group's entries: (width, height, colours, planes, bits, bytes, image id)."""
        ((_, _, data),) = cls.resources()[RT_GROUP_ICON]
        reserved, kind, count = struct.unpack_from("<HHH", data)
        assert (reserved, kind) == (0, 1), "not an icon group"
        return [struct.unpack_from("<BBBxHHIH", data, 6 + 14 * i) for i in range(count)]

    @classmethod
    def icon_image(cls, image_id):
        return {rid: data for rid, _, data in cls.resources()[RT_ICON]}[image_id]


class WindowsExecutable(unittest.TestCase):
    def test_x86_64_gui_executable(self):
        pe = Executable.pe()
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_resource_types_ids_and_languages(self):
        found = {kind: [(rid, lang) for rid, lang, _ in entries] for kind, entries in Executable.resources().items()}
        self.assertEqual(found, {
            RT_ICON: [(i, LANG_EN_US) for i in range(1, 7)],
            RT_GROUP_ICON: [(GROUP_ICON_ID, LANG_EN_US)],
            RT_VERSION: [(1, LANG_EN_US)],
            RT_MANIFEST: [(1, LANG_EN_US)],
        })

    def test_icon_group_holds_png_images_in_order(self):
        entries = Executable.group_entries()
        self.assertEqual([(e[0] or 256, e[6]) for e in entries], list(zip(ICON_ORDER, range(1, 7))))
        for width, height, colours, planes, bits, size, image_id in entries:
            with self.subTest(image_id=image_id):
                data = Executable.icon_image(image_id)
                side = width or 256
                self.assertEqual((height or 256, colours, planes, bits, size), (side, 0, 1, 32, len(data)))
                self.assertEqual(png_header(data), (side, side, 8, 6))  # 8-bit RGBA

    def test_version_block(self):
        pe = Executable.pe()
        (fixed,) = pe.VS_FIXEDFILEINFO
        self.assertEqual(
            (fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype),
            (0x3F, 0, 0x40004, 1, 0))
        (info,) = pe.FileInfo
        self.assertEqual([block.Key for block in info], [b"StringFileInfo", b"VarFileInfo"])
        (table,) = info[0].StringTable
        self.assertEqual(table.LangID, b"000004B0")
        self.assertEqual(list(table.entries.items()), [
            (b"CompanyName", b"Tovane"),
            (b"FileDescription", b"Tovane"),
            (b"FileVersion", b"0.1.0"),
            (b"ProductName", b"Tovane"),
            (b"ProductVersion", b"0.1.0"),
        ])
        (var,) = info[1].Var
        self.assertEqual(list(var.entry), [b"Translation"])
        self.assertEqual([int(part, 16) for part in var.entry[b"Translation"].split()], [0x0000, 0x04B0])

    def test_manifest_asks_only_for_common_controls_6(self):
        ((_, _, data),) = Executable.resources()[RT_MANIFEST]
        root = ET.fromstring(data)
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        self.assertEqual(root.attrib, {"manifestVersion": "1.0"})
        # No DPI awareness, execution level or supported-OS list: nothing else at all.
        self.assertEqual([element.tag for element in root.iter()],
                         [ns + "assembly", ns + "dependency", ns + "dependentAssembly", ns + "assemblyIdentity"])
        self.assertEqual(root.find(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity").attrib, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })


class WindowsProgram(unittest.TestCase):
    """The executable run under Wine: this build has no web view engine, so
    start-up must end in the program's own fatal path."""

    @staticmethod
    def run_program(*args):
        env = dict(os.environ, WINEPREFIX=WINE_PREFIX, WINEDEBUG="-all", DISPLAY="")
        # Files, not pipes: the Wine server that the first start leaves behind
        # for a few seconds would hold a pipe open.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            status = subprocess.run([WINE, EXE, *args], env=env, stdout=out, stderr=err, timeout=240).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read(), err.read()

    @classmethod
    def setUpClass(cls):
        # The first start creates the Wine prefix and reports that on stderr.
        cls.run_program()

    def test_window_failure_ends_with_status_101_and_one_line(self):
        for args in [(), ("--help", "https://example.org/")]:
            with self.subTest(args=args):
                status, out, err = self.run_program(*args)
                self.assertEqual((status, out), (101, ""))
                self.assertRegex(err, r"\AFailed to setup app: [^\n]*WebView2[^\n]*\n\Z")


class WindowIcon(unittest.TestCase):
    def test_window_icon_is_the_executables_32x32_image(self):
        (first,) = [e for e in Executable.group_entries() if e[0] == 32]
        decoded = Image.open(io.BytesIO(Executable.icon_image(first[6])))
        decoded.load()
        self.assertEqual((decoded.size, decoded.mode), ((32, 32), "RGBA"))
        window_icon = describe("window-icon")
        self.assertEqual(len(window_icon), 4096)
        self.assertEqual(window_icon, decoded.tobytes())
        self.assertTrue(transparent_corners(decoded))


class Versions(unittest.TestCase):
    def test_executable_versions_agree_with_the_description(self):
        text = describe("version").decode().strip()
        major, minor, patch = (int(part) for part in text.split("."))
        (fixed,) = Executable.pe().VS_FIXEDFILEINFO
        four_parts = (major << 16 | minor, patch << 16 | 0)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), four_parts)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), four_parts)
        strings = Executable.pe().FileInfo[0][0].StringTable[0].entries
        self.assertEqual((strings[b"FileVersion"], strings[b"ProductVersion"]), (text.encode(), text.encode()))


class IconSet(unittest.TestCase):
    SIDES = {"icons/32x32.png": 32, "icons/128x128.png": 128, "icons/128x128@2x.png": 256}

    def test_description_lists_the_five_files(self):
        paths = describe("icon-paths").decode().split()
        self.assertEqual(paths, [*self.SIDES, "icons/icon.icns", "icons/icon.ico"])
        for path in paths:
            self.assertTrue(os.path.isfile(os.path.join(PROJECT_DIR, path)), path)

    def test_pngs_are_8_bit_rgba_of_their_named_size_with_clear_corners(self):
        for path, side in self.SIDES.items():
            with self.subTest(path=path):
                with open(os.path.join(PROJECT_DIR, path), "rb") as f:
                    data = f.read()
                self.assertEqual(png_header(data), (side, side, 8, 6))
                self.assertTrue(transparent_corners(Image.open(io.BytesIO(data)).convert("RGBA")))

    def test_ico_carries_32x32_png_itself_into_the_executable(self):
        with open(os.path.join(PROJECT_DIR, "icons/32x32.png"), "rb") as f:
            committed = f.read()
        self.assertEqual(Executable.icon_image(1), committed)

    def test_committed_files_are_what_the_svg_makes(self):
        with tempfile.TemporaryDirectory() as fresh:
            subprocess.run([os.path.join(PROJECT_DIR, "icons/generate.sh"), fresh], check=True)
            for name in sorted(os.listdir(fresh)):
                with self.subTest(name=name), open(os.path.join(fresh, name), "rb") as made, \
                        open(os.path.join(PROJECT_DIR, "icons", name), "rb") as committed:
                    self.assertTrue(made.read() == committed.read(), "run icons/generate.sh and commit")

    def test_icns_holds_the_sizes_of_the_set(self):
        icns = Image.open(os.path.join(PROJECT_DIR, "icons/icon.icns"))
        sides = {size[0] * size[2] for size in icns.info["sizes"]}
        self.assertLessEqual({16, 32, 128, 256, 512}, sides)


class DesktopInstall(unittest.TestCase):
    def test_install_puts_validated_entry_metainfo_and_icons_in_xdg_places(self):
        identifier = describe("identifier").decode().strip()
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True, capture_output=True)
            share = os.path.join(prefix, "share")
            entry = os.path.join(share, "applications", identifier + ".desktop")
            metainfo = os.path.join(share, "metainfo", identifier + ".metainfo.xml")
            for size in (32, 128, 256):
                with self.subTest(icon=size):
                    icon = os.path.join(share, f"icons/hicolor/{size}x{size}/apps/{identifier}.png")
                    self.assertEqual(Image.open(icon).size, (size, size))

            for command in (["desktop-file-validate", entry], ["appstreamcli", "validate", "--no-net", metainfo]):
                with self.subTest(command=command[0]):
                    run = subprocess.run(command, capture_output=True, text=True)
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                    if command[0] == "desktop-file-validate":  # hints too
                        self.assertEqual(run.stdout + run.stderr, "")

            desktop = configparser.ConfigParser(interpolation=None)
            desktop.optionxform = str
            desktop.read(entry)
            section = desktop["Desktop Entry"]
            # The shell names its windows after the identifier; desktops match on it.
            self.assertEqual((section["Icon"], section["StartupWMClass"]), (identifier, identifier))
            self.assertTrue(os.access(os.path.join(prefix, "bin", section["Exec"].split()[0]), os.X_OK))

            component = ET.parse(metainfo).getroot()
            self.assertEqual(component.findtext("id"), identifier)
            self.assertEqual(component.findtext("launchable"), identifier + ".desktop")
            self.assertEqual(component.find("releases/release").get("version"),
                             describe("version").decode().strip())


if __name__ == "__main__":
    unittest.main()
