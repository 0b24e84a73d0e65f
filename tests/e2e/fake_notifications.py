#!/usr/bin/python3
"""A notification server for the E2E tests: owns org.freedesktop.Notifications
on the session bus, writes every call with its exact arguments as one JSON line
to the record file, and clicks a notification when the test calls
com.corvane.Test.Click(id, action) (the signal then comes from the server's
own connection, as a real server's would).

Usage: fake_notifications.py <record file> [capability...]
It prints "ready" once it owns the name."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="com.corvane.Test">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"

record_path = sys.argv[1]
capabilities = sys.argv[2:]
next_id = 1
open_ids = set()


def record(entry):
    with open(record_path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry, sort_keys=True) + "\n")


def on_call(connection, sender, path, interface, method, params, invocation):
    global next_id
    args = params.unpack()
    if method == "Notify":
        app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = args
        if replaces_id in open_ids:
            nid = replaces_id
        else:
            nid = next_id
            next_id += 1
        open_ids.add(nid)
        record({"method": "Notify", "id": nid, "app_name": app_name, "replaces_id": replaces_id,
                "app_icon": app_icon, "summary": summary, "body": body, "actions": actions,
                "hints": {k: v for k, v in hints.items()}, "expire_timeout": timeout,
                "time": GLib.get_monotonic_time()})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        (nid,) = args
        record({"method": "CloseNotification", "id": nid})
        if nid in open_ids:
            open_ids.discard(nid)
            connection.emit_signal(None, PATH, IFACE, "NotificationClosed",
                                   GLib.Variant("(uu)", (nid, 3)))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "corvane", "1", "1.2")))
    elif method == "Click":
        nid, action = args
        connection.emit_signal(None, PATH, IFACE, "ActionInvoked",
                               GLib.Variant("(us)", (nid, action)))
        open_ids.discard(nid)
        connection.emit_signal(None, PATH, IFACE, "NotificationClosed",
                               GLib.Variant("(uu)", (nid, 2)))
        invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, IFACE, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
