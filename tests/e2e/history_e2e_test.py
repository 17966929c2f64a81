#!/usr/bin/python3
"""End-to-end test of the History window, driven like a user on a real X server: three
images edited by the reference edit service (the third refused: its balance ran out, and
a notice says so, with the low balance), the History window opened from the main window,
an edit restored and the refused one tried again once the service takes requests again,
its row seen in work and then saved.

Run by ctest under dbus-run-session, beside app_e2e_test.py.
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ARTIFACTS, BIN_DIR, Sandbox, Xvfb, wait_for  # noqa: E402
from app_e2e_test import Notices  # noqa: E402
from PIL import Image  # noqa: E402

CODE = "5f0c6f1e4a3b2d1c0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d"
BUTTON_BLUE = (0x1f, 0x53, 0x8d)   # an enabled button
BUTTON_GREY = (0x3a, 0x3a, 0x3a)   # a disabled one
SLOT = (0x1e, 0x1e, 0x1e)          # a thumbnail's ground
IN_WORK = (0x64, 0xb5, 0xf6)       # the outcome line of a file in work (and of a restore)
SAVED = (0x4c, 0xaf, 0x50)         # the outcome line of a saved edit


class Service:
    """tessaweave-edit-service with enough balance for `edits` edits."""

    def __init__(self, folder, edits, port=0, tag="service", pause_ms=0):
        self.log_path = os.path.join(folder, tag + ".log")
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [os.path.join(BIN_DIR, "tessaweave-edit-service"), "--port", str(port), "--codes", CODE,
             "--balance", str(edits * 0.1), "--cost", "0.1", "--pause-ms", str(pause_ms)],
            stdout=self._log, stderr=subprocess.STDOUT)
        line = wait_for(self._first_line, 30, "the edit service")
        self.url = line.split("listening on ", 1)[1].strip()
        self.port = int(self.url.split(":")[2].split("/")[0])

    def _first_line(self):
        with open(self.log_path) as f:
            line = f.readline()
        return line if line.endswith("\n") and "listening on" in line else None

    def requests(self):
        with open(self.log_path, encoding="utf-8") as f:
            return [line for line in f.read().splitlines() if line.startswith("POST ")]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self._log.close()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def near(pixel, color, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], color))


def grab(xvfb, window, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-display", xvfb.name, "-window", str(window.id), path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return Image.open(path).convert("RGB")


def boxes_of(image, colors, area):
    """The buttons in `area` (x0, y0, x1, y1) painted in one of `colors`, top to bottom:
    the runs of those colours down a column near the left end of the buttons, where
    their texts do not reach. Each is given by the point to click and its colour."""
    x0, y0, x1, y1 = area
    px = image.load()
    # The buttons' left end: the first column with a long stretch of an enabled button's
    # colour (anti-aliased text has every shade of grey, but no such blue).
    left = next((x for x in range(x0, x1) if sum(near(px[x, y], colors[0]) for y in range(y0, y1)) >= 20), None)
    if left is None:
        return []
    middle = left + 5  # beside the text, inside the rounded corners
    boxes, start = [], None
    for y in range(y0, y1 + 1):
        inside = y < y1 and any(near(px[middle, y], c) for c in colors)
        if inside and start is None:
            start = y
        elif not inside and start is not None:
            if y - start >= 10:
                color = next(c for c in colors if near(px[middle, (start + y) // 2], c))
                boxes.append({"x": middle + 60, "y": (start + y) // 2, "top": start, "color": color})
            start = None
    return boxes


def distinct_colors(image, box):
    return len(set(image.crop(box).getdata()))


class HistoryWindowE2E(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.sandbox = Sandbox()
        self.notices = Notices(self.sandbox.root)
        self.service = Service(self.sandbox.root, edits=2)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.kill()
        self.service.close()
        self.notices.close()
        self.xvfb.close()
        self.sandbox.cleanup()

    def history_records(self):
        path = os.path.join(self.sandbox.base, "originals", "history.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def make_image(self, path, color, size):
        subprocess.run(["/usr/bin/python3", "-c",
                        "import sys; from PIL import Image, ImageDraw\n"
                        "im = Image.new('RGB', (int(sys.argv[3]), int(sys.argv[4])), tuple(map(int, sys.argv[2].split(','))))\n"
                        "d = ImageDraw.Draw(im); w, h = im.size\n"
                        "d.rectangle((w // 8, h // 8, w // 2, h // 2), fill=(250, 220, 30))\n"
                        "d.ellipse((w // 2, h // 3, w - 8, h - 8), fill=(30, 30, 220))\n"
                        "im.save(sys.argv[1])\n", path, ",".join(map(str, color)), str(size[0]), str(size[1])],
                       check=True)

    def test_three_edits_restore_one_and_try_the_refused_one_again(self):
        staging = os.path.join(self.sandbox.root, "staging")
        os.makedirs(staging)
        names = ["first.jpg", "second.png", "third.png"]
        for name, color in zip(names, [(200, 40, 40), (40, 160, 60), (90, 90, 200)]):
            self.make_image(os.path.join(staging, name), color, (240, 180))
        originals = {}
        for name in names:
            with open(os.path.join(staging, name), "rb") as f:
                originals[name] = f.read()

        self.app = self.sandbox.start(self.xvfb, {"TESSAWEAVE_EDIT_URL": self.service.url,
                                                  "TESSAWEAVE_ACCESS_CODE": CODE}).wait_ready()
        self.app.click_start(("Processing started successfully", 1))
        watch = self.sandbox.watch_folder
        # One at a time, so that the third is the one the service refuses.
        for count, name in enumerate(names, 1):
            shutil.copy(os.path.join(staging, name), os.path.join(watch, name))
            wait_for(lambda: len(self.history_records()) >= count, 90, f"the record of {name}")
        records = self.history_records()
        self.assertEqual([r["outcome"] for r in records], ["saved", "saved", "failed"])
        self.assertEqual(records[2]["failure"], "balance_used_up")
        self.assertIn("Insufficient balance", records[2]["message"])
        # The refusal and the balance that fell to 0 are noticed, once each.
        failed = wait_for(lambda: [n for n in self.notices.all() if n["summary"] == "⚠️ Edit failed: third.png"],
                          30, "the failure's notice")
        self.assertEqual(failed[0]["body"], "Your balance is used up: top it up, then 🔁 Try again")
        summaries = [n["summary"] for n in self.notices.all()]
        self.assertEqual(summaries.count("💰 Balance low"), 1, summaries)
        self.assertEqual(summaries.count("⚠️ Edit failed: third.png"), 1, summaries)
        self.assertEqual(records[2]["file"], os.path.join(watch, "third.png"))
        for r in records[:2]:
            with open(r["original"], "rb") as f:
                self.assertEqual(f.read(), originals[os.path.basename(r["file"])])
        self.assertNotIn(CODE, json.dumps(records))

        # The History button: the leftmost of the three blue buttons of the heading row.
        main = grab(self.xvfb, self.app.window, os.path.join(ARTIFACTS, "e2e_history_main.png"))
        heading = boxes_of_row(main, 0, 60)
        self.assertEqual(len(heading), 3, heading)
        self.xvfb.click(self.app.window, *heading[0])
        history = self.xvfb.wait_window("🕘 History", 30)
        # File states and thumbnails come from a worker thread: until they are known the
        # saved rows' Restore buttons are drawn disabled. Wait for them (slow under ASan).
        def settled():
            shot = grab(self.xvfb, history, os.path.join(ARTIFACTS, "e2e_history.png"))
            rows = self.rows(shot)
            known = len(rows) == 3 and all(b["color"] != BUTTON_GREY for row in rows[1:] for b in row)
            return (shot, rows) if known else None
        shot, rows = wait_for(settled, 60, "the saved rows' states")
        time.sleep(1.0)  # and the thumbnails decoded with them
        shot = grab(self.xvfb, history, os.path.join(ARTIFACTS, "e2e_history.png"))
        rows = self.rows(shot)
        self.assertEqual(len(rows), 3, rows)
        # Newest first: the refused one has no restore and can be tried again.
        self.assertEqual([len(r) for r in rows], [3, 2, 2])
        self.assertEqual([b["color"] for b in rows[0]], [BUTTON_GREY, BUTTON_BLUE, BUTTON_BLUE])
        self.assertEqual([b["color"] for b in rows[1]], [BUTTON_BLUE, BUTTON_BLUE])
        # Before and after thumbnails: both pictures in a saved row and they differ;
        # in the refused row the before is the file, the after the failure mark.
        for index, row in enumerate(rows):
            before, after = self.slots(shot, row)
            self.assertGreater(distinct_colors(shot, before), 8, f"row {index} before")
            if index == 0:
                after_pixels = list(shot.crop(after).getdata())
                self.assertTrue(any(p[0] > 180 and p[1] < 120 for p in after_pixels), "the failure mark")
            else:
                self.assertGreater(distinct_colors(shot, after), 8, f"row {index} after")
                self.assertNotEqual(list(shot.crop(before).getdata()), list(shot.crop(after).getdata()))

        # Restore the second image: its original bytes come back and no request is sent.
        sent = len(self.service.requests())
        second = os.path.join(watch, "second.png")
        self.xvfb.click(history, rows[1][0]["x"], rows[1][0]["y"])
        wait_for(lambda: read_bytes(second) == originals["second.png"], 30, "the restored bytes")
        wait_for(lambda: len(self.history_records()) >= 4, 30, "the restore's record")
        self.assertEqual(self.history_records()[3]["outcome"], "restored")
        time.sleep(2)  # a new edit would have started by now
        self.assertEqual(len(self.service.requests()), sent, "the restore sent nothing")

        # The service takes requests again; Try again on the refused one edits the file.
        port = self.service.port
        self.service.close()
        self.service = Service(self.sandbox.root, edits=5, port=port, tag="service2", pause_ms=4000)
        time.sleep(1.5)
        shot = grab(self.xvfb, history, os.path.join(ARTIFACTS, "e2e_history_restored.png"))
        rows = self.rows(shot)
        self.assertEqual(len(rows), 4, rows)
        refused = rows[1]  # the restore's record is now on top
        self.assertEqual(len(refused), 3)
        self.xvfb.click(history, refused[2]["x"], refused[2]["y"])
        # While the service thinks it over, the file has a row of its own at the top, in
        # work: no restore yet, no failure mark, its outcome line in the in-work colour.
        def in_work():
            shot = grab(self.xvfb, history, os.path.join(ARTIFACTS, "e2e_history_in_work.png"))
            rows = self.rows(shot)
            if len(rows) != 5 or [b["color"] for b in rows[0]] != [BUTTON_GREY, BUTTON_BLUE]:
                return None
            return (shot, rows) if self.has_color(shot, self.texts(shot, rows[0]), IN_WORK) else None
        shot, rows = wait_for(in_work, 4, "the row of the edit in work")
        before, after = self.slots(shot, rows[0])
        self.assertFalse(any(p[0] > 180 and p[1] < 120 for p in shot.crop(after).getdata()), "no failure mark")
        self.assertGreater(distinct_colors(shot, before), 8, "the picture of the edit it repeats")
        third = os.path.join(watch, "third.png")
        wait_for(lambda: read_bytes(third) != originals["third.png"], 60, "the edit tried again")
        wait_for(lambda: len(self.history_records()) >= 5, 30, "the record of the try again")
        again = self.history_records()[4]
        self.assertEqual(again["outcome"], "saved")
        self.assertEqual(again["retry_of"], records[2]["id"])
        self.assertEqual(again["instruction"], records[2]["instruction"])
        self.assertEqual(len(self.service.requests()), 1)
        time.sleep(1.5)
        shot = grab(self.xvfb, history, os.path.join(ARTIFACTS, "e2e_history_final.png"))
        rows = self.rows(shot)
        self.assertEqual(len(rows), 5, "the record took the live row over")
        self.assertTrue(self.has_color(shot, self.texts(shot, rows[0]), SAVED), "the top row is saved now")

        # The command line sees the same history, newest first.
        cli = subprocess.run([os.path.join(BIN_DIR, "tessaweave-cli"), "history", "--failed", "--json"],
                             capture_output=True, text=True, env={**os.environ, "HOME": self.sandbox.home,
                                                                  "TESSAWEAVE_HOME": self.sandbox.base})
        self.assertEqual(cli.returncode, 0, cli.stderr)
        self.assertEqual([json.loads(line)["id"] for line in cli.stdout.splitlines()], [records[2]["id"]])
        self.assertEqual(self.app.close(), 0)

    def rows(self, shot):
        """The entries on the screen, top to bottom, each its list of buttons."""
        boxes = boxes_of(shot, [BUTTON_BLUE, BUTTON_GREY], (shot.width // 2, 40, shot.width, shot.height - 30))
        rows = []
        for box in boxes:
            if rows and box["top"] - rows[-1][0]["top"] < 80:
                rows[-1].append(box)
            else:
                rows.append([box])
        return rows

    def texts(self, shot, row):
        """The texts of a row: between its thumbnails and its buttons."""
        _, after = self.slots(shot, row)
        return (after[2] + 20, row[0]["top"], row[0]["x"] - 100, row[0]["top"] + 90)

    @staticmethod
    def has_color(shot, box, color):
        return sum(near(p, color, 24) for p in shot.crop(box).getdata()) >= 20

    def slots(self, shot, row):
        """The before and after thumbnails of a row, found by their ground colour."""
        top = row[0]["top"]
        px = shot.load()
        # The first long run of the ground along the slots' top rows (the picture inside
        # keeps its shape, so the ground shows above it).
        left, run = None, 0
        for x in range(0, shot.width // 2):
            run = run + 1 if near(px[x, top + 3], SLOT) else 0
            if run == 60:
                left = x - 60 - 2
                break
        self.assertIsNotNone(left, "no thumbnail slots")
        before = (left + 4, top + 4, left + 92, top + 80)
        after = (left + 105 + 4, top + 4, left + 105 + 92, top + 80)
        return before, after


def boxes_of_row(image, y0, y1):
    """Centres of the blue buttons between y0 and y1, left to right."""
    px = image.load()
    y = None
    for row in range(y0, y1):
        if sum(near(px[x, row], BUTTON_BLUE) for x in range(0, image.width, 3)) > 20:
            y = row + 4  # above the text
            break
    if y is None:
        return []
    centres, start = [], None
    for x in range(image.width + 1):
        inside = x < image.width and near(px[x, y], BUTTON_BLUE)
        if inside and start is None:
            start = x
        elif not inside and start is not None:
            if x - start > 40:
                centres.append(((start + x) // 2, y))
            start = None
    return centres


if __name__ == "__main__":
    unittest.main(verbosity=2)
