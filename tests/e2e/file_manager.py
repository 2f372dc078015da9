"""A stand-in desktop file manager for a test's own D-Bus session: writes the
items it is asked to show to a file, one line each.

Usage: file_manager.py LOG  (prints "ready" once it owns the name)
"""

import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def main(log_path):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def call(connection, sender, path, interface, method, parameters, invocation):
        with open(log_path, "a") as log:
            for uri in parameters.get_child_value(0).unpack():
                log.write(f"{method} {uri}\n")
        invocation.return_value(None)

    def bus_acquired(connection, name):
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, lambda *args: print("ready", flush=True), lambda *args: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1])
