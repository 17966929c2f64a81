"""Drives the real tessaweave programs for end-to-end tests.

An X server (Xvfb) of our own, the application started from a copy of its executable in
a temporary base directory with a temporary HOME, clicks through XTest and a close
through WM_DELETE_WINDOW, the way a window manager asks a window to close.
"""
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, protocol
from Xlib.ext import xtest

BIN_DIR = os.environ["TW_BINARY_DIR"]
SRC_DIR = os.environ["TW_SOURCE_DIR"]
ARTIFACTS = os.path.join(BIN_DIR, "test-artifacts")

# Where the Start button lies in the 1000 x 600 main window.
START_BUTTON = (100, 77)


def wait_for(condition, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.display = xdisplay.Display(self.name)

    def close(self):
        self.display.close()
        self.process.terminate()
        self.process.wait(10)

    def find_window(self, title):
        """A viewable window titled `title`: its _NET_WM_NAME (UTF-8, emoji included), else WM_NAME."""
        net_name = self.display.intern_atom("_NET_WM_NAME")
        utf8 = self.display.intern_atom("UTF8_STRING")

        def walk(window):
            try:
                prop = window.get_full_property(net_name, utf8)
                name = prop.value if prop else window.get_wm_name()
                if isinstance(name, bytes):
                    name = name.decode("utf-8", "replace")
                attrs = window.get_attributes()
                if name == title and attrs.map_state == X.IsViewable:
                    return window
                for child in window.query_tree().children:
                    found = walk(child)
                    if found:
                        return found
            except Exception:
                return None
            return None
        return walk(self.display.screen().root)

    def wait_window(self, title, timeout=30.0):
        return wait_for(lambda: self.find_window(title), timeout, f"window {title!r}")

    def click(self, window, x, y):
        root = self.display.screen().root
        origin = window.translate_coords(root, 0, 0)
        ax, ay = -origin.x + x, -origin.y + y
        xtest.fake_input(self.display, X.MotionNotify, x=ax, y=ay)
        self.display.sync()
        time.sleep(0.1)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        self.display.sync()
        time.sleep(0.05)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()

    def close_window(self, window):
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.display.sync()

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Sandbox:
    """A base directory holding a copy of the executable, and a HOME of its own."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tw-e2e-")
        self.base = os.path.join(self.root, "base")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.base)
        os.makedirs(self.home)
        # As the run command does: the window refuses to start on a folder that is missing.
        os.makedirs(self.watch_folder)
        self.executable = os.path.join(self.base, "tessaweave")
        shutil.copy2(os.path.join(BIN_DIR, "tessaweave"), self.executable)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def lock_file(self):
        return os.path.join(self.home, "AppData", "Local", "Temp", "Tessaweave_single_instance.lock")

    @property
    def watch_folder(self):
        return os.path.join(self.home, "AppData", "Roaming", "Adobe", "CEP", "extensions",
                            "com.tessaweave.panel", "god")

    def app_log(self):
        files = sorted(glob.glob(os.path.join(self.base, "logs", "app_*.log")))
        if not files:
            return ""
        with open(files[-1], encoding="utf-8", errors="replace") as f:
            return f.read()

    def environment(self, xvfb, extra=None):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env.update({"HOME": self.home, "DISPLAY": xvfb.name})
        env.update(extra or {})
        return env

    def start(self, xvfb, extra_env=None, tag="app"):
        return App(self, xvfb, extra_env, tag)

    def run_to_end(self, xvfb, extra_env=None, timeout=60):
        return subprocess.run([self.executable], env=self.environment(xvfb, extra_env), capture_output=True,
                              text=True, timeout=timeout)


class App:
    def __init__(self, sandbox, xvfb, extra_env, tag):
        self.sandbox = sandbox
        self.xvfb = xvfb
        self.stdout_path = os.path.join(sandbox.root, f"{tag}.stdout")
        self.stderr_path = os.path.join(sandbox.root, f"{tag}.stderr")
        self._stdout = open(self.stdout_path, "w")
        self._stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen([sandbox.executable], env=sandbox.environment(xvfb, extra_env),
                                        stdout=self._stdout, stderr=self._stderr)
        self.window = None

    def wait_ready(self, title="Tessaweave v1.0.0"):
        wait_for(lambda: "Entering mainloop" in self.sandbox.app_log(), 60, "the main loop")
        self.window = self.xvfb.wait_window(title)
        wait_for(lambda: "Window ensured visible" in self.sandbox.app_log(), 30, "the visibility step")
        return self

    def click_start(self, expect):
        self.xvfb.click(self.window, *START_BUTTON)
        wait_for(lambda: self.sandbox.app_log().count(expect[0]) >= expect[1], 30, expect[0])

    def close(self, timeout=30):
        self.xvfb.close_window(self.window)
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=30):
        try:
            code = self.process.wait(timeout)
        finally:
            self._stdout.close()
            self._stderr.close()
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(10)
        self._stdout.close()
        self._stderr.close()

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()
