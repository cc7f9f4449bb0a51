#!/usr/bin/python3
"""A desktop notification server for tests, on the session bus that
DBUS_SESSION_BUS_ADDRESS names. It answers both ways GLib sends
notifications: org.freedesktop.Notifications, and the desktop portal's
Notification interface (GLib takes the portal where it believes itself
sandboxed). Each notification goes to --record as one JSON line, and the one
whose title --click names is clicked, as a user would. Prints "ready" once
both names are owned. Runs with Debian's python3-gi.

As the portal's name is then owned, GLib asks it for proxies too: it answers
that every address is reached directly."""
import argparse
import json
import sys

from gi.repository import Gio, GLib

FREEDESKTOP = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

PORTAL = """
<node><interface name="org.freedesktop.portal.Notification">
  <method name="AddNotification"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <method name="RemoveNotification"><arg type="s" direction="in"/></method>
  <signal name="ActionInvoked"><arg type="s"/><arg type="s"/><arg type="s"/><arg type="av"/></signal>
</interface>
<interface name="org.freedesktop.portal.ProxyResolver">
  <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
</interface></node>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--click")
    args = parser.parse_args()
    loop = GLib.MainLoop()
    counter = [0]
    owned = []

    def record(entry):
        with open(args.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def later(emit):
        GLib.timeout_add(300, lambda: emit() or False)

    def on_freedesktop(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, _, _, title, body, actions, _, _ = parameters.unpack()
            counter[0] += 1
            record({"via": "freedesktop", "app": app, "title": title, "body": body})
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            if title == args.click and "default" in actions:
                number = counter[0]
                later(lambda: connection.emit_signal(None, path, interface, "ActionInvoked",
                                                     GLib.Variant("(us)", (number, "default"))))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "tamsel", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_portal(connection, sender, path, interface, method, parameters, invocation):
        if method == "Lookup":
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
            return
        invocation.return_value(None)
        if method != "AddNotification":
            return
        identifier = parameters.get_child_value(0).get_string()
        fields = parameters.get_child_value(1)
        title = fields.lookup_value("title", None)
        body = fields.lookup_value("body", None)
        record({"via": "portal", "title": title.get_string() if title else "", "body": body.get_string() if body else ""})
        action = fields.lookup_value("default-action", None)
        target = fields.lookup_value("default-action-target", None)
        if title and title.get_string() == args.click and action and action.get_string().startswith("app."):
            # As the portal does: the application's own action, through its bus name.
            names = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "ListNames", None, None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
            application = next(n for n in names if not n.startswith(":") and connection.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                GLib.Variant("(s)", (n,)), None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0] == sender)
            parameter = [target] if target else []
            later(lambda: connection.call(application, "/" + application.replace(".", "/"),
                                          "org.freedesktop.Application", "ActivateAction",
                                          GLib.Variant("(sava{sv})", (action.get_string()[4:], parameter, {})),
                                          None, Gio.DBusCallFlags.NONE, -1, None, None, None))

    def serve(name, path, xml, handler):
        def on_bus(connection, _):
            for info in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
                connection.register_object(path, info, handler, None, None)

        def on_name(*_):
            owned.append(name)
            if len(owned) == 2:
                print("ready", flush=True)
        Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *_: loop.quit())

    serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", FREEDESKTOP, on_freedesktop)
    serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL, on_portal)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
