#!/usr/bin/python3
"""A small MPRIS2 client for the end-to-end tests, on the session bus of
$DBUS_SESSION_BUS_ADDRESS. Prints JSON on stdout; exits 1 on a D-Bus error
(its name and message on stderr).

  mpris_client.py [--name NAME] wait SECONDS      until NAME is owned; prints the owner's pid
  mpris_client.py owner NAME                      the pid owning NAME, or null
  mpris_client.py names                           the org.mpris.MediaPlayer2.* names on the bus
  mpris_client.py [--name NAME] get IFACE PROP    IFACE: root or player
  mpris_client.py [--name NAME] all               every player property
  mpris_client.py [--name NAME] call METHOD [ARG...]
        Seek OFFSET_US; SetPosition TRACK_ID POSITION_US; the others take none.
  mpris_client.py monitor                         one JSON line per PropertiesChanged or
                                                  Seeked at the player's path, until killed
"""
import json
import sys
import time

import dbus

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PATH = "/org/mpris/MediaPlayer2"


def plain(value):
    """D-Bus values as JSON values (object paths as their text)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def owner_pid(bus, name):
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    if not daemon.NameHasOwner(name):
        return None
    return int(daemon.GetConnectionUnixProcessID(name))


def monitor():
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    bus = dbus.SessionBus(mainloop=DBusGMainLoop())

    def emit(record):
        print(json.dumps(record, ensure_ascii=False), flush=True)

    def changed(interface, props, invalidated, sender=None):
        emit({"signal": "PropertiesChanged", "interface": str(interface), "changed": plain(props)})

    def seeked(position, sender=None):
        emit({"signal": "Seeked", "position": int(position)})

    bus.add_signal_receiver(changed, "PropertiesChanged", "org.freedesktop.DBus.Properties", None, PATH,
                            sender_keyword="sender")
    bus.add_signal_receiver(seeked, "Seeked", PLAYER, None, PATH, sender_keyword="sender")
    emit({"signal": "ready"})
    GLib.MainLoop().run()


def main(argv):
    name = "org.mpris.MediaPlayer2.rux"
    if len(argv) > 2 and argv[0] == "--name":
        name, argv = argv[1], argv[2:]
    command, args = argv[0], argv[1:]
    if command == "monitor":
        monitor()
        return 0
    bus = dbus.SessionBus()
    if command == "wait":
        deadline = time.monotonic() + float(args[0])
        while time.monotonic() < deadline:
            pid = owner_pid(bus, name)
            if pid is not None:
                print(json.dumps(pid))
                return 0
            time.sleep(0.05)
        print("null")
        return 1
    if command == "owner":
        print(json.dumps(owner_pid(bus, args[0])))
        return 0
    if command == "names":
        daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        print(json.dumps(sorted(str(n) for n in daemon.ListNames() if str(n).startswith(ROOT + "."))))
        return 0
    obj = bus.get_object(name, PATH)
    props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    if command == "get":
        interface = ROOT if args[0] == "root" else PLAYER
        print(json.dumps(plain(props.Get(interface, args[1])), ensure_ascii=False))
        return 0
    if command == "all":
        print(json.dumps(plain(props.GetAll(PLAYER)), ensure_ascii=False))
        return 0
    if command == "call":
        method = args[0]
        interface = ROOT if method in ("Raise", "Quit") else PLAYER
        call = getattr(dbus.Interface(obj, interface), method)
        if method == "Seek":
            call(dbus.Int64(int(args[1])))
        elif method == "SetPosition":
            call(dbus.ObjectPath(args[1]), dbus.Int64(int(args[2])))
        else:
            call()
        print("null")
        return 0
    print("unknown command " + command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except dbus.exceptions.DBusException as e:
        print(e.get_dbus_name() + ": " + e.get_dbus_message(), file=sys.stderr)
        sys.exit(1)
