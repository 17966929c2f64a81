#!/usr/bin/python3
"""The installed package as a user meets it: run by scripts/test-package as a user of its
own with a fresh home, against the programs in /usr/bin.

The programs' own folder is not writable for the user, so the application must choose
the per-user folder ~/.local/share/tessaweave for config.json and its logs, show its
window, and end with status 0 and its lock released when the window is closed.
"""
import glob
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Xvfb, wait_for  # noqa: E402

HOME = os.environ["HOME"]
BASE = os.path.join(HOME, ".local", "share", "tessaweave")
LOCK = os.path.join(HOME, "AppData", "Local", "Temp", "Tessaweave_single_instance.lock")


def app_log():
    files = sorted(glob.glob(os.path.join(BASE, "logs", "app_*.log")))
    if not files:
        return ""
    with open(files[-1], encoding="utf-8", errors="replace") as f:
        return f.read()


class InstalledPackageTest(unittest.TestCase):
    def test_cli_runs_from_the_path(self):
        version = subprocess.run(["tessaweave-cli", "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn("1.0.0", version.stdout)
        image = os.path.join(HOME, "description_only.jpg")
        metadata = subprocess.run(["tessaweave-cli", "metadata", image], capture_output=True, text=True, timeout=30)
        self.assertEqual(metadata.returncode, 0, metadata.stderr)
        self.assertIn('title: Paint &amp; "sky"', metadata.stdout)

    def test_modules_load_from_the_installed_layout(self):
        # A transfer (the HTTP module) and a filter (the imgproc module), from /usr/bin.
        code = "5f0c6f1e4a3b2d1c0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d"
        log_path = os.path.join(HOME, "service.log")
        with open(log_path, "w") as log:
            service = subprocess.Popen(["tessaweave-edit-service", "--port", "0", "--codes", code],
                                       stdout=log, stderr=subprocess.STDOUT)
        try:
            def listening():
                with open(log_path) as f:
                    line = f.readline()
                return line.split("listening on ", 1)[1].strip() if line.endswith("\n") else None
            url = wait_for(listening, 30, "the edit service")
            image = os.path.join(HOME, "edited.jpg")
            with open(os.path.join(HOME, "description_only.jpg"), "rb") as src, open(image, "wb") as dst:
                original = src.read()
                dst.write(original)
            env = dict(os.environ, TESSAWEAVE_EDIT_URL=url, TESSAWEAVE_ACCESS_CODE=code)
            edit = subprocess.run(["tessaweave-cli", "edit", image, "--instruction", "make it greyscale"],
                                  capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual(edit.returncode, 0, edit.stdout + edit.stderr)
            with open(image, "rb") as f:
                self.assertNotEqual(f.read(), original)
        finally:
            service.terminate()
            service.wait(10)
        blurred = os.path.join(HOME, "blurred.png")
        blur = subprocess.run(["tessaweave-cli", "filter", "--type", "blur", image, blurred],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(blur.returncode, 0, blur.stdout + blur.stderr)
        self.assertTrue(os.path.getsize(blurred) > 0)

    def test_application_uses_the_per_user_folder_and_closes_cleanly(self):
        self.assertFalse(os.access("/usr/bin", os.W_OK), "the test must run as a user who cannot write /usr/bin")
        xvfb = Xvfb()
        try:
            env = {"HOME": HOME, "PATH": os.environ["PATH"], "DISPLAY": xvfb.name, "LANG": "C.UTF-8",
                   "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}
            with open(os.path.join(HOME, "app.out"), "w") as out:
                app = subprocess.Popen(["tessaweave"], env=env, stdout=out, stderr=subprocess.STDOUT)
                try:
                    window = xvfb.wait_window("Tessaweave v1.0.0", 60)
                    wait_for(lambda: "Entering mainloop" in app_log(), 60, "the main loop")
                    self.assertTrue(os.path.isfile(os.path.join(BASE, "config.json")))
                    self.assertIn(f"Base folder: {BASE} (the per-user folder", app_log())
                    self.assertTrue(os.path.isfile(LOCK))
                    xvfb.close_window(window)
                    self.assertEqual(app.wait(30), 0)
                finally:
                    if app.poll() is None:
                        app.kill()
                        app.wait(10)
            self.assertFalse(os.path.exists(LOCK), "the lock is released at exit")
            self.assertIn("Application closed successfully", app_log())
        finally:
            xvfb.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
