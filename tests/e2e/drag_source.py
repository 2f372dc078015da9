"""A small GTK window whose button can be dragged, offering one file as
text/uri-list (as a file manager does). Run as a script: argv[1] is the
file's path; the window is titled "Drag source"."""

import sys

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main(path):
    uri = GLib.filename_to_uri(path, None)
    window = Gtk.Window(title="Drag source")
    window.set_default_size(200, 120)
    window.move(20, 20)
    button = Gtk.Button(label="report.txt")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    button.drag_source_add_uri_targets()

    def data_get(widget, context, data, info, time):
        data.set_uris([uri])
    button.connect("drag-data-get", data_get)
    window.add(button)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1])
