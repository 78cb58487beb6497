#!/usr/bin/python3
# Stand-in StatusNotifierWatcher for the tray tests, on a private session bus.
#   sni-watcher.py watch          own org.kde.StatusNotifierWatcher; print
#                                 "registered SERVICE" for every item
#   sni-watcher.py show SERVICE   print the item's Title, ToolTip title and the
#                                 labels of its menu entries ("entry ID LABEL")
#   sni-watcher.py click SERVICE ID   send the menu entry a "clicked" event
#   sni-watcher.py activate SERVICE   call Activate(0, 0) on the item
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def say(text):
    print(text, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name = service if service.startswith(":") or "." in service else sender
        self.items.append(name)
        say("registered " + name)
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>"""


def watch():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    say("watching")
    GLib.MainLoop().run()


def item(bus, service):
    return bus.get_object(service, "/StatusNotifierItem")


def show(service):
    bus = dbus.SessionBus()
    props = dbus.Interface(item(bus, service), dbus.PROPERTIES_IFACE)
    say("title " + str(props.Get(ITEM, "Title")))
    tooltip = props.Get(ITEM, "ToolTip")
    say("tooltip " + str(tooltip[2]))
    menu_path = props.Get(ITEM, "Menu")
    say("menu " + str(menu_path))
    menu = dbus.Interface(bus.get_object(service, menu_path), MENU)
    menu.AboutToShow(0)
    revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    for child in layout[2]:
        entry_id, entry_props = child[0], child[1]
        if entry_props.get("type", "") == "separator":
            continue
        say("entry %d [%s]" % (entry_id, str(entry_props.get("label", ""))))


def click(service, entry_id):
    bus = dbus.SessionBus()
    props = dbus.Interface(item(bus, service), dbus.PROPERTIES_IFACE)
    menu = dbus.Interface(bus.get_object(service, props.Get(ITEM, "Menu")), MENU)
    menu.Event(dbus.Int32(int(entry_id)), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
    say("clicked")


def activate(service):
    bus = dbus.SessionBus()
    dbus.Interface(item(bus, service), ITEM).Activate(dbus.Int32(0), dbus.Int32(0))
    say("activated")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "watch":
        watch()
    elif mode == "show":
        show(sys.argv[2])
    elif mode == "click":
        click(sys.argv[2], sys.argv[3])
    elif mode == "activate":
        activate(sys.argv[2])
