#!/usr/bin/python3
# Stand-in for the Onboard on-screen keyboard on a D-Bus session bus: owns
# "org.onboard.Onboard" and answers "Show" and "Hide" of the interface
# "org.onboard.Onboard.Keyboard" at "/org/onboard/Onboard/Keyboard",
# appending each call's name as one line to the journal file (and "Ping", a
# marker of the tests, the same way). Prints "ready"
# once the name is owned.
#
#   onboard_standin.py JOURNAL
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.onboard.Onboard.Keyboard"


class Keyboard(dbus.service.Object):
    def __init__(self, bus, journal):
        super().__init__(bus, "/org/onboard/Onboard/Keyboard")
        self.journal = journal

    def record(self, name):
        with open(self.journal, "a") as out:
            out.write(name + "\n")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Show(self):
        self.record("Show")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Hide(self):
        self.record("Hide")

    # Not Onboard's: a marker the test sends after the calls it checks.
    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Ping(self):
        self.record("Ping")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.onboard.Onboard", bus)
    keyboard = Keyboard(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, keyboard


if __name__ == "__main__":
    main()
