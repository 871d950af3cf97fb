"""Announces services of Quillory's type through the host's Avahi daemon,
as anyone on a network can: the names given, all at once, and with
--churn N also N rounds of withdrawing and announcing them all again;
with --host H the services name host H, which need not have an address.
Prints "announced" once the first round has been handed to the daemon and
"churned" after the last, then stays until it is ended.

Usage: announce.py PORT [--churn N] [--host H] NAME..."""
import sys

from gi.repository import Gio, GLib

TYPE = "_quillory._tcp"


def main():
    port = int(sys.argv[1])
    churn = 0
    host = ""
    names = sys.argv[2:]
    if names[:1] == ["--churn"]:
        churn, names = int(names[1]), names[2:]
    if names[:1] == ["--host"]:
        host, names = names[1], names[2:]
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)

    def call(path, interface, method, args=None, reply=None):
        return bus.call_sync("org.freedesktop.Avahi", path, interface, method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 30000, None)

    group = call("/", "org.freedesktop.Avahi.Server", "EntryGroupNew", reply="(o)")[0]

    def announce_all():
        for name in names:
            call(group, "org.freedesktop.Avahi.EntryGroup", "AddService",
                 GLib.Variant("(iiussssqaay)", (-1, 0, 0, name, TYPE, "", host, port, [])))
        call(group, "org.freedesktop.Avahi.EntryGroup", "Commit")

    announce_all()
    print("announced", flush=True)
    for _ in range(churn):
        call(group, "org.freedesktop.Avahi.EntryGroup", "Reset")
        announce_all()
    print("churned", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
