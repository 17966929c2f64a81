#!/usr/bin/python3
"""End-to-end tests of the window as a keyboard and screen-reader user meets it, on a real
X server: a second start that brings the running window to the front (two real
processes), the real accessibility bus (at-spi2 on this test's own D-Bus session) listing
every control with its name and role and pressing buttons through it, and a keyboard-only
run (xdotool key presses, no clicks) that restores an edit and tries a failure again.

Run by ctest under dbus-run-session.
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Sandbox, Xvfb, wait_for  # noqa: E402
from history_e2e_test import CODE, Service, read_bytes  # noqa: E402
from Xlib import X, Xatom  # noqa: E402

REFUSAL = "\n⚠️  Tessaweave is already running!\nPlease close the existing instance first.\n\n"
A11Y_ON = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}


def focused_top_level(xvfb):
    """The top-level window that holds the X input focus (the child of the root above it)."""
    focus = xvfb.display.get_input_focus().focus
    root = xvfb.display.screen().root
    if not hasattr(focus, "query_tree"):
        return None
    while True:
        tree = focus.query_tree()
        if tree.parent == root or tree.parent == 0:
            return focus
        focus = tree.parent


def topmost(xvfb):
    children = [w for w in xvfb.display.screen().root.query_tree().children
                if w.get_attributes().map_state == X.IsViewable]
    return children[-1] if children else None


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.sandbox = Sandbox()
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.kill()
        self.xvfb.close()
        self.sandbox.cleanup()

    def test_a_second_start_brings_the_running_window_to_the_front(self):
        self.app = self.sandbox.start(self.xvfb).wait_ready()
        # Another program's window over it, with the focus.
        d = self.xvfb.display
        screen = d.screen()
        cover = screen.root.create_window(0, 0, 1280, 800, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                          background_pixel=screen.white_pixel, override_redirect=True)
        cover.map()
        d.sync()
        cover.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        wait_for(lambda: topmost(self.xvfb) == cover, 10, "the cover on top")
        self.assertEqual(focused_top_level(self.xvfb), cover)
        # Without a window manager X honours a focus request only with a time after the last
        # focus change; a window manager's own events would tell the toolkit the time, so a
        # property change on its window does that here.
        time.sleep(0.2)
        self.app.window.change_property(d.intern_atom("TW_TEST_CLOCK"), Xatom.STRING,
                                        8, b"now")
        d.sync()

        second = self.sandbox.run_to_end(self.xvfb)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, REFUSAL)
        wait_for(lambda: topmost(self.xvfb) == self.app.window, 10, "the window raised above the cover")
        wait_for(lambda: focused_top_level(self.xvfb) == self.app.window, 10, "the window focused")

        # A start with another home meets neither the lock nor the channel.
        other = Sandbox()
        try:
            third = other.start(self.xvfb, tag="other")
            wait_for(lambda: "Entering mainloop" in other.app_log(), 60, "the other home's main loop")
            third.process.terminate()
            self.assertEqual(third.wait_exit(), 0)
            self.assertEqual(third.stdout().count("already running"), 0)
        finally:
            other.cleanup()
        self.assertEqual(self.app.close(), 0)


class AccessibilityBus(unittest.TestCase):
    """The at-spi bus of this test's own D-Bus session, read the way a screen reader does."""

    def setUp(self):
        self.xvfb = Xvfb()
        os.environ["DISPLAY"] = self.xvfb.name
        self.bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sandbox = Sandbox()
        self.app = None
        time.sleep(0.5)
        import pyatspi  # after the bus exists: it connects when imported
        self.pyatspi = pyatspi

    def tearDown(self):
        if self.app:
            self.app.kill()
        self.bus.terminate()
        self.bus.wait(10)
        self.xvfb.close()
        self.sandbox.cleanup()

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == "tessaweave":
                return child
        return None

    def walk(self, node, out):
        out.append(node)
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                self.walk(child, out)
        return out

    def controls(self, window):
        """(role, name, node) of every showing control in `window`."""
        st = self.pyatspi.STATE_SHOWING
        return [(n.getRoleName(), n.name, n) for n in self.walk(window, [])
                if n.getState().contains(st) and n.getState().contains(self.pyatspi.STATE_FOCUSABLE)]

    def window_named(self, title):
        def find():
            app = self.application()
            if app is None:
                return None
            for i in range(app.childCount):
                w = app.getChildAtIndex(i)
                if w is not None and w.name == title:
                    return w
            return None
        return wait_for(find, 30, f"the accessible window {title!r}")

    def test_every_control_has_a_name_and_role_and_buttons_press_through_the_bus(self):
        self.app = self.sandbox.start(self.xvfb, A11Y_ON).wait_ready()
        main = self.window_named("Tessaweave v1.0.0")
        controls = self.controls(main)
        names = {(role, name) for role, name, _ in controls}
        for expected in [("push button", "🕘 History"), ("push button", "⚙️ Settings"),
                         ("push button", "ℹ️ About"), ("push button", "▶️ Start"),
                         ("push button", "🗑️ Clear Log")]:
            self.assertIn(expected, names)
        self.assertEqual([c for c in controls if not c[1]], [], "controls without a name")
        nodes = self.walk(main, [])
        bar = next(n for n in nodes if n.getRoleName() == "progress bar")
        self.assertEqual(bar.name, "Processing progress")
        self.assertEqual(bar.queryValue().currentValue, 0)
        heartbeat = next(n for n in nodes if n.name == "Heartbeat")
        self.assertEqual(heartbeat.description, "Idle")

        # Settings through the bus: its code field is named, focused, and tells no code.
        settings = next(n for _, name, n in controls if name == "⚙️ Settings")
        settings.queryAction().doAction(0)
        dialog = self.window_named("⚙️ Settings")
        field = wait_for(lambda: next((n for n in self.walk(dialog, []) if n.name == "Access code"), None), 10,
                         "the code field")
        self.assertEqual(field.getRoleName(), "password text")
        wait_for(lambda: field.getState().contains(self.pyatspi.STATE_FOCUSED), 10, "the cursor in the code field")
        self.assertEqual([c for c in self.controls(dialog) if not c[1]], [])
        cancel = next(n for _, name, n in self.controls(dialog) if name == "❌ Cancel")
        cancel.queryAction().doAction(0)
        wait_for(lambda: self.xvfb.find_window("⚙️ Settings") is None, 10, "Settings closed")

        history_button = next(n for _, name, n in controls if name == "🕘 History")
        history_button.queryAction().doAction(0)
        history = self.window_named("🕘 History")
        hist_controls = self.controls(history)
        self.assertEqual([c for c in hist_controls if not c[1]], [])
        roles = {(role, name) for role, name, _ in hist_controls}
        self.assertIn(("list", "Edits"), roles)
        self.assertIn(("push button", "↩️ Restore original"), roles)
        self.assertIn(("push button", "📂 Show in folder"), roles)
        self.assertEqual(self.app.close(), 0)


class KeyboardOnly(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.sandbox = Sandbox()
        self.service = Service(self.sandbox.root, edits=1)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.kill()
        self.service.close()
        self.xvfb.close()
        self.sandbox.cleanup()

    def keys(self, *keys):
        for key in keys:
            subprocess.run(["xdotool", "key", "--delay", "60", key], check=True,
                           env={**os.environ, "DISPLAY": self.xvfb.name})
            time.sleep(0.25)

    def records(self):
        path = os.path.join(self.sandbox.base, "originals", "history.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def test_start_restore_an_edit_and_try_a_failure_again_by_keys_alone(self):
        staging = os.path.join(self.sandbox.root, "staging")
        os.makedirs(staging)
        from PIL import Image
        for name, color in [("saved.png", (200, 40, 40)), ("refused.png", (40, 160, 60))]:
            Image.new("RGB", (160, 120), color).save(os.path.join(staging, name))
        self.app = self.sandbox.start(self.xvfb, {"TESSAWEAVE_EDIT_URL": self.service.url,
                                                  "TESSAWEAVE_ACCESS_CODE": CODE}).wait_ready()
        wait_for(lambda: focused_top_level(self.xvfb) == self.app.window, 10, "the window focused")
        # The focus starts on History; Start is three Tabs on.
        self.keys("Tab", "Tab", "Tab", "space")
        wait_for(lambda: "Processing started successfully" in self.sandbox.app_log(), 30, "processing started")
        watch = self.sandbox.watch_folder
        for count, name in enumerate(["saved.png", "refused.png"], 1):
            shutil.copy(os.path.join(staging, name), os.path.join(watch, name))
            wait_for(lambda: len(self.records()) >= count, 90, f"the record of {name}")
        self.assertEqual([r["outcome"] for r in self.records()], ["saved", "failed"])
        port = self.service.port
        self.service.close()
        self.service = Service(self.sandbox.root, edits=5, port=port, tag="service2")

        self.keys("shift+Tab", "shift+Tab", "shift+Tab", "space")  # back to History
        self.xvfb.wait_window("🕘 History", 30)
        time.sleep(1.5)  # the rows looked up
        refused = os.path.join(watch, "refused.png")
        before = read_bytes(refused)
        self.keys("Return")  # the newest row, the refused edit: Try again
        wait_for(lambda: read_bytes(refused) != before, 60, "the edit tried again")
        wait_for(lambda: len(self.records()) >= 3, 30, "the try again's record")
        self.assertEqual(self.records()[2]["outcome"], "saved")

        time.sleep(1.5)
        saved = os.path.join(watch, "saved.png")
        # Rows now: the try again, the refusal, the saved edit; its menu's Restore original.
        self.keys("End", "Menu")
        time.sleep(0.5)
        self.keys("Down", "Return")  # the menu: Restore original first, then Show in folder
        wait_for(lambda: read_bytes(saved) == read_bytes(os.path.join(staging, "saved.png")), 30,
                 "the restored original")
        self.keys("Escape")
        wait_for(lambda: self.xvfb.find_window("🕘 History") is None, 10, "History closed by Escape")
        self.assertEqual(self.app.close(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
