#!/usr/bin/python3
"""Stand-in for a desktop screen saver on the D-Bus session bus.

    fake-screensaver.py gnome|kde JOURNAL [--mode MODE] [--active]

Owns "org.gnome.ScreenSaver" at /org/gnome/ScreenSaver (gnome) or
"org.freedesktop.ScreenSaver" at /org/freedesktop/ScreenSaver (kde), with the
interface of the same name and the methods GetActive() -> b and SetActive(b).
Every call is appended to JOURNAL as one line ("GetActive", "SetActive true",
"SetActive false"); once the name is owned the line "ready" is written first.

MODE changes the answers, to exercise a client's error paths:
  normal      answers as a screen saver does (default)
  string      GetActive replies a string instead of a boolean
  empty       GetActive replies without arguments
  error       both methods reply the D-Bus error org.example.Failed "refused"
  deaf        SetActive is accepted but changes nothing
Runs until killed.
"""
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAMES = {
    "gnome": ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"),
    "kde": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"),
}


class Failed(dbus.DBusException):
    _dbus_error_name = "org.example.Failed"


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] not in NAMES:
        sys.stderr.write(__doc__)
        return 2
    desktop, journal = args[0], args[1]
    mode = "normal"
    active = False
    rest = args[2:]
    while rest:
        opt = rest.pop(0)
        if opt == "--mode" and rest:
            mode = rest.pop(0)
        elif opt == "--active":
            active = True
        else:
            sys.stderr.write("unknown option " + opt + "\n")
            return 2
    name, path = NAMES[desktop]

    def record(line):
        with open(journal, "a") as out:
            out.write(line + "\n")

    state = {"active": active}

    class ScreenSaver(dbus.service.Object):
        @dbus.service.method(name, in_signature="", async_callbacks=("reply", "error"))
        def GetActive(self, reply, error):
            record("GetActive")
            if mode == "error":
                error(Failed("refused"))
            elif mode == "string":
                reply(dbus.String("yes"))
            elif mode == "empty":
                reply()
            else:
                reply(dbus.Boolean(state["active"]))

        @dbus.service.method(name, in_signature="b", out_signature="")
        def SetActive(self, value):
            record("SetActive " + ("true" if value else "false"))
            if mode == "error":
                raise Failed("refused")
            if mode != "deaf":
                state["active"] = bool(value)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    ScreenSaver(bus, path)
    # Own the name only after the object exists, so a client never sees the
    # name without the methods. A stand-in that just ended may still hold it
    # for a moment: ask again until it is ours.
    for _ in range(400):
        reply = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
            break
        time.sleep(0.05)
    else:
        sys.stderr.write("fake-screensaver: could not own " + name + "\n")
        return 1
    record("ready")
    loop = GLib.MainLoop()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
