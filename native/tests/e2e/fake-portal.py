#!/usr/bin/python3
# A stand-in for the XDG desktop portal's Settings interface on the bus named by
# DBUS_SESSION_BUS_ADDRESS (the one the harness started for the application), so that the
# tests can set the desktop's light or dark style and switch it while the application runs.
#   fake-portal.py SCHEME     owns org.freedesktop.portal.Desktop with color-scheme SCHEME
#                             (0 no preference, 1 dark, 2 light), prints "ready" once it does,
#                             then reads one new SCHEME a line from stdin and announces each
#                             with SettingChanged; ends when stdin closes.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def main(argv):
    scheme = [int(argv[1])]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        value = GLib.Variant("u", scheme[0])
        if method == "ReadAll":
            wanted = params.unpack()[0]
            found = {NAMESPACE: {KEY: value}} if not wanted or NAMESPACE in wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
            return
        ns, key = params.unpack()
        if (ns, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        # Read, the older call, wraps the value in one variant more.
        answer = GLib.Variant("v", value) if method == "Read" else value
        invocation.return_value(GLib.Variant("(v)", (answer,)))

    def on_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    bus.register_object(PATH, info, on_call, on_property, None)

    def on_line(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        scheme[0] = int(line.strip())
        bus.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                        GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", scheme[0]))))
        bus.flush_sync(None)
        print("changed", flush=True)
        return True

    def on_acquired(connection, name):
        print("ready", flush=True)
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_acquired, lambda c, n: loop.quit())
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
