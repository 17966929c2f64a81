#!/usr/bin/python3
"""A recording freedesktop notification server for tests.

Owns org.freedesktop.Notifications on the session bus and appends one JSON line per
Notify call to the file given as the first argument (with the id it answered and the
actions offered). With --silent it takes the name but never answers, like a hung daemon.
Prints "ready" once the name is owned. org.tessaweave.Test.Click(id, key) stands in for
the user clicking a notice: the server emits ActionInvoked for it.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record_path, silent):
        super().__init__(bus, PATH)
        self.record_path = record_path
        self.silent = silent
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout,
               reply, error):
        notice_id = self.next_id
        self.next_id += 1
        with open(self.record_path, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app_name": str(app_name), "app_icon": str(app_icon),
                                  "summary": str(summary), "body": str(body),
                                  "expire_timeout": int(expire_timeout), "id": notice_id,
                                  "actions": [str(a) for a in actions]}, ensure_ascii=False) + "\n")
        if self.silent:
            return  # never answer
        reply(dbus.UInt32(notice_id))

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notice_id, action_key):
        pass

    @dbus.service.method("org.tessaweave.Test", in_signature="us")
    def Click(self, notice_id, action_key):
        self.ActionInvoked(notice_id, action_key)

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "tessaweave-tests", "1.0", "1.2")


def main():
    record_path = sys.argv[1]
    silent = "--silent" in sys.argv[2:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Server(bus, record_path, silent)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
