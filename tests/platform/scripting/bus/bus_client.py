#!/usr/bin/env python3
"""Calls methods of Varnoth's scripting interface with dbus-python.

usage: bus_client.py ADDRESS NAME [--async]

Reads one call a line from standard input: METHOD, a tab, the D-Bus
signature of its arguments, a tab, and a Python expression of the argument
tuple over the dbus module (for example  Set<TAB>sv<TAB>("x", dbus.Int64(5)) ).
METHOD is of the Scripting interface; "Services.ImportText" names another
interface of the library (or a whole interface name before the last dot),
and ".Get" none at all.
Prints one JSON object a line for each answer:
  {"index": n, "ok": true, "value": "<the answer as typed text>"}
  {"index": n, "ok": false, "name": "<error name>", "message": "<message>"}
Calls are made one after the other; with --async they are all sent at once
and the answers printed as they arrive.

The answer's text names each value's D-Bus type: s:"text", i:5, d:2.5,
b:true, o:/path, ay:00ff, av[...], a{sv}{"key": ...}; "none" for no answer.
"""
import json
import sys

import dbus
import dbus.mainloop.glib

PATH = "/com/orlenwick/varnoth4"
INTERFACE = "com.orlenwick.varnoth4.Scripting"
TIMEOUT = 120


def show(value):
    if value is None:
        return "none"
    if isinstance(value, dbus.Boolean):
        return "b:" + ("true" if value else "false")
    for kind, letter in ((dbus.Byte, "y"), (dbus.Int16, "n"), (dbus.UInt16, "q"), (dbus.Int32, "i"),
                         (dbus.UInt32, "u"), (dbus.Int64, "x"), (dbus.UInt64, "t")):
        if isinstance(value, kind):
            return "%s:%d" % (letter, int(value))
    if isinstance(value, dbus.Double):
        return "d:" + repr(float(value))
    if isinstance(value, dbus.ObjectPath):
        return "o:" + str(value)
    if isinstance(value, dbus.Signature):
        return "g:" + str(value)
    if isinstance(value, (dbus.String, str)):
        return "s:" + json.dumps(str(value), ensure_ascii=False)
    if isinstance(value, (dbus.ByteArray, bytes)):
        return "ay:" + bytes(value).hex()
    if isinstance(value, dbus.Dictionary):
        members = ", ".join(json.dumps(str(key), ensure_ascii=False) + ": " + show(member)
                            for key, member in value.items())
        return "a{%s}{%s}" % (value.signature, members)
    if isinstance(value, dbus.Array):
        return "a%s[%s]" % (value.signature, ", ".join(show(member) for member in value))
    if isinstance(value, (dbus.Struct, tuple)):
        return "(" + ", ".join(show(member) for member in value) + ")"
    return "?" + repr(value)


def answer(index, value=None, error=None):
    if error is None:
        line = {"index": index, "ok": True, "value": show(value)}
    else:
        line = {"index": index, "ok": False, "name": error.get_dbus_name(), "message": error.get_dbus_message()}
    print(json.dumps(line, ensure_ascii=False), flush=True)


def split_method(method):
    """The interface (None for none) and the member of a METHOD field."""
    if "." not in method:
        return INTERFACE, method
    interface, member = method.rsplit(".", 1)
    if not interface:
        return None, member
    if "." not in interface:
        interface = "com.orlenwick.varnoth4." + interface
    return interface, member


def read_calls():
    calls = []
    for line in sys.stdin.read().splitlines():
        if not line.strip():
            continue
        method, signature, arguments = line.split("\t", 2)
        values = eval(arguments, {"dbus": dbus})  # the test's own text
        calls.append((method, signature, tuple(values)))
    return calls


def main():
    address, name = sys.argv[1], sys.argv[2]
    asynchronous = "--async" in sys.argv[3:]
    calls = read_calls()
    if asynchronous:
        from gi.repository import GLib
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        loop = GLib.MainLoop()
        bus = dbus.bus.BusConnection(address)
        left = [len(calls)]

        def done():
            left[0] -= 1
            if left[0] == 0:
                loop.quit()

        for index, (method, signature, arguments) in enumerate(calls):
            interface, member = split_method(method)
            bus.call_async(name, PATH, interface, member, signature, arguments,
                           lambda *values, index=index: (answer(index, values[0] if values else None), done()),
                           lambda error, index=index: (answer(index, error=error), done()),
                           timeout=TIMEOUT, byte_arrays=True)
        if calls:
            loop.run()
        return
    bus = dbus.bus.BusConnection(address)
    for index, (method, signature, arguments) in enumerate(calls):
        try:
            interface, member = split_method(method)
            value = bus.call_blocking(name, PATH, interface, member, signature, arguments, timeout=TIMEOUT,
                                      byte_arrays=True)
        except dbus.exceptions.DBusException as error:
            answer(index, error=error)
        else:
            answer(index, value)


if __name__ == "__main__":
    main()
