#!/usr/bin/python3
"""End-to-end tests of the real tessaweave: start-up, the single-instance lock, notices,
closing, and the edit pipeline with the reference edit service.

Run by ctest under dbus-run-session; each test starts its own X server and, where it
needs one, the recording notification server and the edit service.
"""
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ARTIFACTS, BIN_DIR, SRC_DIR, Sandbox, Xvfb, wait_for  # noqa: E402
from Xlib import X, protocol  # noqa: E402

REFUSAL = "\n⚠️  Tessaweave is already running!\nPlease close the existing instance first.\n\n"
START_NOTICE = "🚀 Processing Started"
STOP_NOTICE = "⏹️ Processing Stopped"


class Notices:
    def __init__(self, folder):
        self.path = os.path.join(folder, "notices.jsonl")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SRC_DIR, "tests/support/notification_server.py"), self.path],
            stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("notification server did not start")

    def all(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


class E2ETest(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.sandbox = Sandbox()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.kill()
        self.xvfb.close()
        self.sandbox.cleanup()

    def start(self, **kwargs):
        app = self.sandbox.start(self.xvfb, **kwargs)
        self.apps.append(app)
        return app


class StartUpAndLock(E2ETest):
    def setUp(self):
        super().setUp()
        self.notices = Notices(self.sandbox.root)

    def tearDown(self):
        self.notices.close()
        super().tearDown()

    def test_first_run_second_start_notices_and_normal_close(self):
        app = self.start(tag="first").wait_ready()
        self.xvfb.screenshot(os.path.join(ARTIFACTS, "e2e_main_window.png"))
        log = self.sandbox.app_log()
        self.assertIn("Creating application icon...", log)
        self.assertTrue(os.path.exists(os.path.join(self.sandbox.base, "assets", "icon.ico")))
        self.assertTrue(os.path.exists(os.path.join(self.sandbox.base, "config.json")))
        with open(self.sandbox.lock_file) as f:
            self.assertEqual(f.read(), str(app.process.pid))

        second = self.sandbox.run_to_end(self.xvfb)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, REFUSAL)
        with open(self.sandbox.lock_file) as f:
            self.assertEqual(f.read(), str(app.process.pid), "a refused start leaves the lock alone")

        app.click_start(("Processing started successfully", 1))
        app.click_start(("Processing stopped", 1))
        notices = self.notices.all()
        self.assertEqual([n["summary"] for n in notices], [START_NOTICE, STOP_NOTICE])
        self.assertEqual(notices[0]["body"], "Layer processing started")
        self.assertEqual(notices[0]["app_name"], "Tessaweave")
        self.assertEqual(notices[0]["expire_timeout"], 2000)
        self.assertEqual(notices[0]["app_icon"], "", "the icon did not exist when the notifier was made")

        self.assertEqual(app.close(), 0)
        self.assertFalse(os.path.exists(self.sandbox.lock_file))
        log = self.sandbox.app_log()
        self.assertIn("Cleaning up resources...", log)
        self.assertIn("Application closed successfully", log)
        self.assertLess(log.index("Cleaning up resources..."), log.index("Application closed successfully"))

        # The next run finds the icon, and its notices carry it.
        again = self.start(tag="again").wait_ready()
        self.assertEqual(self.sandbox.app_log().count("Creating application icon..."), 1)
        again.click_start(("Processing started successfully", 2))
        self.assertEqual(self.notices.all()[-1]["app_icon"],
                         os.path.join(self.sandbox.base, "assets", "icon.ico"))
        # Closing while monitoring: one stop notice, then the clean-up.
        self.assertEqual(again.close(), 0)
        self.assertEqual([n["summary"] for n in self.notices.all()][-2:], [START_NOTICE, STOP_NOTICE])

    def test_notices_switched_off_in_the_configuration(self):
        with open(os.path.join(self.sandbox.base, "config.json"), "w") as f:
            json.dump({"notifications": {"enabled": False}}, f)
        app = self.start().wait_ready()
        app.click_start(("Processing started successfully", 1))
        app.click_start(("Processing stopped", 1))
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.notices.all(), [])
        # An empty document gives the seven image types for the monitor.
        self.assertIn("Starting folder processing: " + self.sandbox.watch_folder, self.sandbox.app_log())

    def test_a_lock_that_cannot_be_made_is_not_called_another_instance(self):
        # A file where the lock's folder belongs: nothing can be created there, even as root.
        folder = os.path.dirname(self.sandbox.lock_file)
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        with open(folder, "w") as f:
            f.write("not a folder")
        result = self.sandbox.run_to_end(self.xvfb)
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("already running", result.stdout)
        self.assertRegex(result.stdout, r"^\n❌ Error: Tessaweave cannot make its single-instance lock .*Temp.*\n\n$")

    def test_construction_failure_exits_1_and_leaves_the_lock(self):
        with open(os.path.join(self.sandbox.base, "config.json"), "w") as f:
            json.dump({"logging": {"level": "info"}}, f)
        result = self.sandbox.run_to_end(self.xvfb)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout, r"^\n❌ Error: .*info.*\n\n$")
        with open(self.sandbox.lock_file) as f:
            self.assertTrue(re.fullmatch(r"\d+", f.read()))

    def test_interrupt_stops_cleanly(self):
        # Ctrl+C, the session's SIGTERM, and SIGHUP when the terminal that started it closes.
        for number, name in ((signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")):
            with self.subTest(name):
                app = self.start(tag=name).wait_ready()
                app.process.send_signal(number)
                self.assertEqual(app.wait_exit(), 0)
                log = self.sandbox.app_log()
                self.assertEqual(log.count("Application stopped by user"), 1, log)
                self.assertIn("Application closed successfully", log)
                self.assertFalse(os.path.exists(self.sandbox.lock_file))
                for old in glob.glob(os.path.join(self.sandbox.base, "logs", "app_*.log")):
                    os.remove(old)


class CpuLoad:
    """Busy processes, one per core and one more, so that the application waits for a core."""

    def __init__(self):
        self.processes = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
                          for _ in range((os.cpu_count() or 1) + 1)]

    def close(self):
        for p in self.processes:
            p.kill()
            p.wait(10)


class CloseAtOnce(E2ETest):
    """A close request sent the moment the window exists, while the machine is busy."""

    def setUp(self):
        super().setUp()
        self.load = CpuLoad()

    def tearDown(self):
        self.load.close()
        super().tearDown()

    def find_window_at_once(self, app, title="Tessaweave v1.0.0", timeout=60.0):
        # Any map state: the request goes out as soon as the window has its title.
        root = self.xvfb.display.screen().root
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window in root.query_tree().children:
                try:
                    name = window.get_wm_name()
                except Exception:
                    continue
                if isinstance(name, bytes):
                    name = name.decode("utf-8", "replace")
                if name == title:
                    return window
            if app.process.poll() is not None:
                raise AssertionError(f"the application ended first: {app.process.returncode}")
        raise AssertionError("no window")

    def test_every_close_request_ends_the_application(self):
        starts = 12
        for start in range(starts):
            with self.subTest(start=start):
                app = self.start(tag=f"start{start}")
                self.xvfb.close_window(self.find_window_at_once(app))
                try:
                    code = app.wait_exit(45)
                except subprocess.TimeoutExpired:
                    app.kill()
                    self.fail(f"start {start}: the close request was lost\n{self.sandbox.app_log()[-3000:]}")
                self.assertEqual(code, 0)
                self.assertFalse(os.path.exists(self.sandbox.lock_file))
                self.assertIn("Application closed successfully", self.sandbox.app_log())


class SilentEndpoint:
    """An edit endpoint on loopback that takes every request and never answers."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.url = "http://127.0.0.1:%d/edit" % self.server.getsockname()[1]
        self.connections = []
        self.received = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(conn)
            threading.Thread(target=self._drain, args=(conn,), daemon=True).start()

    def _drain(self, conn):
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            self.received += len(data)

    def close(self):
        self.server.close()
        for conn in self.connections:
            conn.close()


class DestroyedFromOutside(E2ETest):
    """Another program destroys the main window instead of asking it to close."""

    def setUp(self):
        super().setUp()
        self.endpoint = SilentEndpoint()

    def tearDown(self):
        self.endpoint.close()
        super().tearDown()

    def test_the_application_ends_as_a_close_would(self):
        image = os.path.join(self.sandbox.root, "photo.png")
        subprocess.run(["/usr/bin/python3", "-c", "import sys; from PIL import Image;"
                        "Image.new('RGB', (64, 48), (10, 200, 30)).save(sys.argv[1])", image], check=True)
        with open(image, "rb") as f:
            original = f.read()
        app = self.start(extra_env={"TESSAWEAVE_EDIT_URL": self.endpoint.url,
                                    "TESSAWEAVE_ACCESS_CODE": EditService.CODE}).wait_ready()
        app.click_start(("Processing started successfully", 1))
        target = os.path.join(self.sandbox.watch_folder, "photo.png")
        shutil.copy(image, target)
        # The edit job is waiting for an answer that never comes.
        wait_for(lambda: self.endpoint.received > len(original), 60, "the edit request")

        # A destruction merely claimed by another program's event changes nothing.
        claim = protocol.event.DestroyNotify(event=app.window, window=app.window)
        app.window.send_event(claim, event_mask=X.StructureNotifyMask)
        self.xvfb.display.sync()
        time.sleep(1)
        self.assertIsNone(app.process.poll())
        self.assertNotIn("Mainloop exited", self.sandbox.app_log())

        app.window.destroy()
        self.xvfb.display.sync()
        started = time.monotonic()
        self.assertEqual(app.wait_exit(30), 0)
        self.assertLess(time.monotonic() - started, 15, "the running job was cut off")
        self.assertFalse(os.path.exists(self.sandbox.lock_file))
        log = self.sandbox.app_log()
        order = ["Processing stopped", "Mainloop exited", "Cleaning up resources...",
                 "Application closed successfully"]
        positions = [log.find(line) for line in order]
        self.assertTrue(all(p >= 0 for p in positions), log)
        self.assertEqual(positions, sorted(positions), log)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), original, "the cut-off job wrote nothing")
        # The next start finds the lock free.
        again = self.start(tag="again").wait_ready()
        self.assertEqual(again.close(), 0)


class EditService:
    CODE = "5f0c6f1e4a3b2d1c0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d"

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "service.log")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [os.path.join(BIN_DIR, "tessaweave-edit-service"), "--port", "0", "--codes", self.CODE],
            stdout=self._log, stderr=subprocess.STDOUT)
        line = wait_for(lambda: self._first_line(), 30, "the edit service")
        self.url = line.split("listening on ", 1)[1].strip()

    def _first_line(self):
        with open(self.log_path) as f:
            line = f.readline()
        return line if line.endswith("\n") and "listening on" in line else None

    def lines(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def edits(self):
        return [line for line in self.lines() if line.startswith("POST ") and " 200 " in line]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self._log.close()


def pixels(path):
    out = subprocess.run(["/usr/bin/python3", "-c",
                          "import sys; from PIL import Image; im = Image.open(sys.argv[1]);"
                          "print(im.format, im.size[0], im.size[1]);"
                          "sys.stdout.flush(); sys.stdout.buffer.write(im.convert('RGB').tobytes())", path],
                         capture_output=True, check=True)
    head, _, body = out.stdout.partition(b"\n")
    fmt, w, h = head.decode().split()
    return fmt, int(w), int(h), body


class EditPipeline(E2ETest):
    def setUp(self):
        super().setUp()
        self.service = EditService(self.sandbox.root)

    def tearDown(self):
        self.service.close()
        super().tearDown()

    def make_images(self, folder):
        jpeg = os.path.join(folder, "photo.jpg")
        png = os.path.join(folder, "plain.png")
        subprocess.run(["/usr/bin/python3", "-c",
                        "import sys; from PIL import Image, ImageDraw\n"
                        "for path, size in ((sys.argv[1], (320, 240)), (sys.argv[2], (200, 150))):\n"
                        "    im = Image.new('RGB', size, (40, 120, 200)); d = ImageDraw.Draw(im)\n"
                        "    d.rectangle((20, 20, size[0] // 2, size[1] // 2), fill=(250, 220, 30))\n"
                        "    d.ellipse((size[0] // 2, size[1] // 3, size[0] - 10, size[1] - 10), fill=(200, 30, 60))\n"
                        "    im.save(path)\n", jpeg, png], check=True)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=make it greyscale", jpeg], check=True)
        return jpeg, png

    def test_new_images_are_edited_in_place_in_their_own_format(self):
        staging = os.path.join(self.sandbox.root, "staging")
        os.makedirs(staging)
        jpeg, png = self.make_images(staging)
        before = {name: pixels(path) for name, path in (("photo.jpg", jpeg), ("plain.png", png))}

        app = self.start(extra_env={"TESSAWEAVE_EDIT_URL": self.service.url,
                                    "TESSAWEAVE_ACCESS_CODE": EditService.CODE}).wait_ready()
        app.click_start(("Processing started successfully", 1))
        watch = self.sandbox.watch_folder
        shutil.copy(jpeg, os.path.join(watch, "photo.jpg"))
        shutil.copy(png, os.path.join(watch, "plain.png"))

        wait_for(lambda: len(self.service.edits()) >= 2, 90, "two edits")
        wait_for(lambda: all(pixels(os.path.join(watch, n))[3] != before[n][3] for n in before), 60,
                 "both files rewritten")
        time.sleep(3)  # the write-backs raise modified events: no second job may follow
        self.assertEqual(len(self.service.edits()), 2, self.service.lines())

        for name, fmt in (("photo.jpg", "JPEG"), ("plain.png", "PNG")):
            after = pixels(os.path.join(watch, name))
            self.assertEqual(after[0], fmt)
            self.assertEqual(after[1:3], before[name][1:3])
            self.assertNotEqual(after[3], before[name][3])
        # The JPEG's XMP title was its instruction; the PNG went with the default one.
        edits = "\n".join(self.service.edits())
        self.assertIn('instruction="make it greyscale"', edits)
        self.assertIn('instruction="Remove the background and replace it with a forest"', edits)
        gray = pixels(os.path.join(watch, "photo.jpg"))[3]
        self.assertTrue(all(abs(gray[i] - gray[i + 1]) <= 8 and abs(gray[i] - gray[i + 2]) <= 8
                            for i in range(0, len(gray), 3 * 97)), "the greyscale edit reached the file")

        log = self.sandbox.app_log()
        self.assertIn("New file: " + os.path.join(watch, "photo.jpg"), log)
        self.assertIn("New file: " + os.path.join(watch, "plain.png"), log)
        self.assertIn("File modified: " + os.path.join(watch, "photo.jpg"), log)
        out = app.stdout()
        self.assertIn("API Response Status: 200", out)
        self.assertNotIn(EditService.CODE, out)
        self.assertNotIn(EditService.CODE, log)
        self.xvfb.screenshot(os.path.join(ARTIFACTS, "e2e_after_edit.png"))
        self.assertEqual(app.close(), 0)


    def test_images_are_edited_without_the_image_utilities_module(self):
        # A file of the module's name that is no library, found before the real one.
        modules = os.path.join(self.sandbox.root, "modules")
        os.makedirs(modules)
        with open(os.path.join(modules, "tessaweave-imgproc.so"), "w") as f:
            f.write("not a library")
        image = os.path.join(self.sandbox.root, "photo.png")
        subprocess.run(["/usr/bin/python3", "-c",
                        "import sys; from PIL import Image; Image.new('RGB', (64, 48), (9, 99, 199)).save(sys.argv[1])",
                        image], check=True)
        notices = Notices(self.sandbox.root)
        try:
            app = self.start(extra_env={"TESSAWEAVE_EDIT_URL": self.service.url,
                                        "TESSAWEAVE_ACCESS_CODE": EditService.CODE,
                                        "LD_LIBRARY_PATH": modules}).wait_ready()
            line = "⚠️ Image utilities: resizing and filters are not available: cannot load the program module " \
                   "tessaweave-imgproc"
            wait_for(lambda: line in self.sandbox.app_log(), 30, "the module's warning")
            wait_for(lambda: notices.all(), 30, "the module's notice")
            self.assertEqual([n["summary"] for n in notices.all()], ["⚠️ Image Utilities Unavailable"])

            app.click_start(("Processing started successfully", 1))
            target = os.path.join(self.sandbox.watch_folder, "photo.png")
            before = pixels(image)
            shutil.copy(image, target)
            # No preview, no job: the edit itself shows that the preview was made.
            wait_for(lambda: len(self.service.edits()) >= 1, 60, "the edit")
            wait_for(lambda: pixels(target)[3] != before[3], 60, "the file rewritten")
            self.assertEqual(app.close(), 0)
            self.assertEqual(self.sandbox.app_log().count(line), 1, "said once")
            self.assertEqual([n["summary"] for n in notices.all()].count("⚠️ Image Utilities Unavailable"), 1)
        finally:
            notices.close()


class HostileEndpoint:
    """A stand-in edit endpoint on 127.0.0.1 that answers every edit with `reply` and
    every download with a redirect to a local file."""

    def __init__(self, reply):
        import http.server
        import threading

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                body = reply(self.server.server_address[1])
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.send_response(302)
                self.send_header("Location", "file:///etc/passwd")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/api/v1/image-editor.php"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class HostileReplies(E2ETest):
    def run_one_image(self, reply):
        endpoint = HostileEndpoint(reply)
        try:
            staging = os.path.join(self.sandbox.root, "staging")
            os.makedirs(staging)
            image = os.path.join(staging, "photo.png")
            subprocess.run(["/usr/bin/python3", "-c",
                            "import sys; from PIL import Image; Image.new('RGB', (64, 48), (9, 99, 199)).save(sys.argv[1])",
                            image], check=True)
            with open(image, "rb") as f:
                original = f.read()
            app = self.start(extra_env={"TESSAWEAVE_EDIT_URL": endpoint.url,
                                        "TESSAWEAVE_ACCESS_CODE": EditService.CODE}).wait_ready()
            app.click_start(("Processing started successfully", 1))
            target = os.path.join(self.sandbox.watch_folder, "photo.png")
            shutil.copy(image, target)
            wait_for(lambda: "Error processing image: " in app.stdout(), 60, "the failure line")
            time.sleep(1)
            self.assertIsNone(app.process.poll(), "the application lives on")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), original, "the file is left byte for byte as it was")
            out = app.stdout()
            self.assertEqual(app.close(), 0)
            return out
        finally:
            endpoint.close()

    def test_a_deeply_nested_reply_is_an_error_not_a_crash(self):
        nested = b'{"success": ' + b"[" * 200000 + b"]" * 200000 + b"}"
        out = self.run_one_image(lambda port: nested)
        self.assertIn("Error processing image: The edit endpoint's reply nests deeper than 64 levels"
                      " (HTTP status 200)", out)

    def test_printed_addresses_carry_no_credentials_or_query_values(self):
        def reply(port):
            url = f"http://user:pa55word@127.0.0.1:{port}/result.png?sig=s3cret"
            return json.dumps({"success": True, "data": {"image_url": url}}).encode()

        out = self.run_one_image(reply)
        line = next(line for line in out.splitlines() if line.startswith("Error processing image: "))
        self.assertIn("/result.png?sig= to file:///etc/passwd refused", line)
        self.assertNotIn("pa55word", out)
        self.assertNotIn("s3cret", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
