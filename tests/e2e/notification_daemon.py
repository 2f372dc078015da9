"""A stand-in desktop notification service for a test's own D-Bus session:
writes each notification it is asked to show to a file, one JSON line each.

Usage: notification_daemon.py LOG [DELAY]  (prints "ready" once it owns the name)

DELAY: seconds it takes to answer each call, as a busy desktop's service may;
it prints "answered METHOD" once it has.

A line "click" on standard input clicks the last notification shown (its
default action, as a click on a notification's body does).
"""

import json
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
  <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


def main(log_path, delay=0.0):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    shown = [0]

    def answer(invocation, value):
        if not delay:
            invocation.return_value(value)
            return

        def late():
            invocation.return_value(value)
            print("answered", invocation.get_method_name(), flush=True)
            return False
        GLib.timeout_add(int(delay * 1000), late)

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            answer(invocation, GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            answer(invocation, GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
        elif method == "Notify":
            # Only the plain fields: the hints may carry images.
            app, icon, summary, body = (parameters.get_child_value(i).get_string() for i in (0, 2, 3, 4))
            with open(log_path, "a") as log:
                log.write(json.dumps({"app": app, "icon": icon, "summary": summary, "body": body}) + "\n")
            shown[0] += 1
            answer(invocation, GLib.Variant("(u)", (shown[0],)))
        else:
            answer(invocation, None)

    connections = []

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            return False
        if line.strip() == "click" and shown[0] and connections:
            connections[0].emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       "ActionInvoked", GLib.Variant("(us)", (shown[0], "default")))
            connections[0].flush_sync(None)
            print("clicked", flush=True)
        return True

    def acquired(connection, name):
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                          command)
        print("ready", flush=True)

    def bus_acquired(connection, name):
        connections.append(connection)
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, acquired, lambda *args: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 0.0)
