#!/usr/bin/python3
"""Proves an installer of the Windows build end to end under Wine, as a user would use it.

    tests/e2e/windows_e2e_test.py INSTALLER [--keep]

In a fresh WINEPREFIX on an X server of its own (Xvfb): installs silently (/S, per user);
starts the installed tessaweave.exe; presses Start; runs the reference edit service (the
Linux build's, build/tessaweave-edit-service) on 127.0.0.1 and points the program at it;
drops a JPEG whose XMP title says "make it black and white" into the user's watch folder;
checks that it is rewritten grey in place, its original kept and the log written in the
base folder (the installed program's folder, which is the user's own and writable);
takes a screenshot of the window; closes it (status 0, lock removed); runs the installed
tessaweave-cli.exe (--version, metadata, thumbnail, edit) on files with Arabic and emoji
names; uninstalls and checks that the settings and the kept originals stay.

Everything it makes (screenshot, logs, the program's own output) lands in
build-mingw/windows-e2e/. --keep leaves the Wine prefix there too.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(ROOT, "build-mingw", "windows-e2e")
os.environ.setdefault("TW_BINARY_DIR", os.path.join(ROOT, "build"))
os.environ.setdefault("TW_SOURCE_DIR", ROOT)
sys.path.insert(0, HERE)
import harness  # noqa: E402  (the Linux end-to-end tests' X server and clicks)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
INSTRUCTION = "make it black and white"
# The service takes access codes of 64 lowercase hexadecimal characters.
ACCESS_CODE = "7e57" * 16
# The main window is 1000 x 600 inside Wine's own frame when no window manager runs.
CLIENT_SIZE = (1000, 600)

steps = []


def step(text):
    steps.append(text)
    print(f"  ✔ {text}", flush=True)


def run(args, env, timeout=120, check=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout,
                            encoding="utf-8", errors="replace")
    if check and result.returncode != 0:
        raise AssertionError(f"{args[:3]} exited {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def make_jpeg(path, title=None):
    subprocess.run(["convert", "-size", "96x64", "plasma:red-blue", "-quality", "92", path], check=True)
    if title is not None:
        subprocess.run(["exiftool", "-q", "-overwrite_original", f"-XMP-dc:Title={title}", path], check=True)


def is_grey(path):
    from PIL import Image
    try:
        with Image.open(path) as image:
            pixels = image.convert("RGB").getdata()
    except OSError:  # still being written (by the copy or by the program)
        return False
    return all(abs(r - g) <= 2 and abs(g - b) <= 2 for r, g, b in pixels)


def client_click(xvfb, window, x, y):
    """Clicks at (x, y) of the client area, whatever frame Wine drew around it."""
    geometry = window.get_geometry()
    border = max(0, (geometry.width - CLIENT_SIZE[0]) // 2)
    caption = max(0, geometry.height - CLIENT_SIZE[1] - border)
    xvfb.click(window, x + border, y + caption)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    installer = os.path.abspath(sys.argv[1])
    keep = "--keep" in sys.argv[2:]
    service_program = os.path.join(ROOT, "build", "tessaweave-edit-service")
    if not os.access(service_program, os.X_OK):
        print("the reference edit service is not built: scripts/build normal first", file=sys.stderr)
        return 1
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    work = tempfile.mkdtemp(prefix="tw-wine-e2e-", dir=OUT if keep else None)
    xvfb = harness.Xvfb()
    service = None
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.update({"WINEPREFIX": os.path.join(work, "wine"), "WINEDEBUG": "-all", "DISPLAY": xvfb.name,
                "WINEDLLOVERRIDES": "mscoree,mshtml="})
    # The prefix's own font configuration (scripts/wine-prefix says why).
    env["FONTCONFIG_FILE"] = os.path.join(env["WINEPREFIX"], "fonts.conf")
    try:
        run([os.path.join(ROOT, "scripts", "wine-prefix")], env, timeout=300)
        user = run([WINE, "cmd", "/c", "echo %USERNAME%"], env).stdout.strip()
        profile = os.path.join(env["WINEPREFIX"], "drive_c", "users", user)
        install_dir = os.path.join(profile, "AppData", "Local", "Programs", "Tessaweave")
        base = os.path.join(install_dir, "bin")

        # Install, per user and silently.
        run([WINE, installer, "/S"], env, timeout=300)
        run([WINESERVER, "-w"], env, timeout=120)
        for program in ("tessaweave.exe", "tessaweave-cli.exe", "tessaweave-edit-service.exe",
                        "platforms/qwindows.dll", "Qt6Widgets.dll", "libstdc++-6.dll"):
            if not os.path.isfile(os.path.join(base, program)):
                raise AssertionError(f"the installer did not install bin/{program}")
        if not glob.glob(os.path.join(env["WINEPREFIX"], "drive_c", "**", "Start Menu", "**", "Tessaweave*.lnk"),
                         recursive=True):
            raise AssertionError("no Start-menu shortcut")
        step(f"installed silently into {os.path.relpath(install_dir, env['WINEPREFIX'])}, with a Start-menu shortcut")

        # The reference service, Linux build, on loopback.
        codes = os.path.join(work, "codes.txt")
        with open(codes, "w") as f:
            f.write(ACCESS_CODE + "\n")
        service = subprocess.Popen([service_program, "--port", "0", "--codes-file", codes],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        url = harness.wait_for(lambda: _service_url(service), 30, "the edit service's address")
        env.update({"TESSAWEAVE_EDIT_URL": url, "TESSAWEAVE_ACCESS_CODE": ACCESS_CODE})

        watch = os.path.join(profile, "AppData", "Roaming", "Adobe", "CEP", "extensions",
                             "com.tessaweave.panel", "god")
        os.makedirs(watch, exist_ok=True)
        app_out = open(os.path.join(OUT, "tessaweave.stdout"), "w")
        app = subprocess.Popen([WINE, os.path.join(base, "tessaweave.exe")], env=env, stdout=app_out,
                               stderr=subprocess.STDOUT)

        def app_log():
            files = sorted(glob.glob(os.path.join(base, "logs", "app_*.log")))
            return open(files[-1], encoding="utf-8", errors="replace").read() if files else ""

        harness.wait_for(lambda: "Entering mainloop" in app_log(), 120, "the main loop")
        try:
            window = xvfb.wait_window("Tessaweave v1.0.0", 60)
        except AssertionError:
            xvfb.screenshot(os.path.join(OUT, "no-window.png"))
            raise AssertionError(f"no window 'Tessaweave v1.0.0'; the viewable ones: {_window_names(xvfb)}")
        time.sleep(1)
        client_click(xvfb, window, *harness.START_BUTTON)
        harness.wait_for(lambda: "Processing started successfully" in app_log(), 30, "processing to start")
        step("the installed tessaweave.exe started; Start pressed")

        image = os.path.join(watch, "photo.jpg")
        make_jpeg(os.path.join(work, "photo.jpg"), INSTRUCTION)
        shutil.copy(os.path.join(work, "photo.jpg"), image)
        harness.wait_for(lambda: os.path.getsize(image) > 0 and is_grey(image), 120, "the image to be rewritten grey")
        # Each kept original has a description beside it, in the folder of its day, naming the
        # file it was taken from.
        originals = []
        for description in glob.glob(os.path.join(base, "originals", "????-??-??", "*.json")):
            with open(description, encoding="utf-8") as f:
                kept = json.load(f)
            if kept.get("target", "").endswith("\\photo.jpg"):
                originals.append(os.path.join(os.path.dirname(description), kept["stored"]))
        if not originals:
            raise AssertionError("no kept original under the base folder's originals/")
        with open(originals[0], "rb") as kept, open(os.path.join(work, "photo.jpg"), "rb") as sent:
            if kept.read() != sent.read():
                raise AssertionError("the kept original is not the dropped file")
        drive_c = os.path.join(env["WINEPREFIX"], "drive_c")
        if "New file: C:\\" + os.path.relpath(image, drive_c).replace("/", "\\") not in app_log():
            raise AssertionError("the log in the base folder does not name the dropped file")
        def saved_edit():
            # Written once the write-back is done, a moment after the image changed.
            try:
                with open(os.path.join(base, "originals", "history.jsonl"), encoding="utf-8") as f:
                    edits = [json.loads(line) for line in f if line.strip()]
            except (OSError, ValueError):
                return False
            return any(e.get("instruction") == INSTRUCTION and e.get("outcome") == "saved" for e in edits)

        harness.wait_for(saved_edit, 60, "the edit history's record of the saved edit")
        step("the dropped JPEG was rewritten grey in place; its original kept; the log written in the base folder")

        time.sleep(2)  # the window shows the result a moment after the history has it
        xvfb.screenshot(os.path.join(OUT, "window.png"))
        step(f"screenshot: {os.path.relpath(os.path.join(OUT, 'window.png'), ROOT)}")

        lock = os.path.join(profile, "AppData", "Local", "Temp", "Tessaweave_single_instance.lock")
        xvfb.close_window(window)
        code = app.wait(60)
        app_out.close()
        if code != 0:
            raise AssertionError(f"the window closed with status {code}")
        if os.path.exists(lock):
            raise AssertionError("the single-instance lock is still there")
        step("the window closed with status 0 and removed its lock")

        cli = [WINE, os.path.join(base, "tessaweave-cli.exe")]
        version = run(cli + ["--version"], env).stdout
        if "1.0.0" not in version:
            raise AssertionError(f"--version printed {version!r}")
        for name in ("صورة 🌙.jpg", "😀 فرح.jpg"):
            path = os.path.join(work, name)
            make_jpeg(path, INSTRUCTION)
            metadata = run(cli + ["metadata", _windows_path(path)], env).stdout
            if INSTRUCTION not in metadata:
                raise AssertionError(f"metadata of {name} lacks the title: {metadata}")
            thumb = os.path.join(work, "thumb " + name.replace(".jpg", ".png"))
            run(cli + ["thumbnail", _windows_path(path), _windows_path(thumb)], env)
            if not os.path.getsize(thumb):
                raise AssertionError(f"no thumbnail of {name}")
            run(cli + ["edit", _windows_path(path)], env, timeout=180)
            if not is_grey(path):
                raise AssertionError(f"tessaweave-cli edit did not edit {name}")
        step("tessaweave-cli.exe: --version, metadata, thumbnail and edit on Arabic and emoji names")

        settings = os.path.join(base, "config.json")
        if not os.path.isfile(settings):
            raise AssertionError("no config.json in the base folder")
        uninstaller = os.path.join(install_dir, "Uninstall.exe")
        run([WINE, uninstaller, "/S"], env, timeout=300)
        run([WINESERVER, "-w"], env, timeout=120)
        harness.wait_for(lambda: not os.path.exists(os.path.join(base, "tessaweave.exe")), 60, "the uninstall")
        if not os.path.isfile(settings) or not os.path.isfile(originals[0]):
            raise AssertionError("the uninstaller removed the settings or the kept originals")
        step("uninstalled: the programs are gone, the settings and kept originals stay")
    finally:
        if service is not None:
            service.terminate()
            service.wait(10)
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True)
        xvfb.close()
        for log in glob.glob(os.path.join(work, "wine", "drive_c", "users", "*", "AppData", "Local", "Programs",
                                          "Tessaweave", "bin", "logs", "*.log")):
            shutil.copy(log, OUT)
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"windows-e2e: {len(steps)} steps passed; output in {os.path.relpath(OUT, ROOT)}")
    return 0


def _window_names(xvfb):
    names = []

    def walk(window):
        try:
            name = window.get_wm_name()
            if name and window.get_attributes().map_state == harness.X.IsViewable:
                names.append(name)
            for child in window.query_tree().children:
                walk(child)
        except Exception:  # a window that went away meanwhile
            pass

    walk(xvfb.display.screen().root)
    return names


def _service_url(service):
    line = service.stdout.readline()
    for word in line.split():
        if word.startswith("http://127.0.0.1:"):
            return word.rstrip(".,")
    return None


def _windows_path(path):
    # Wine maps the Linux root to drive Z:.
    return "Z:" + path.replace("/", "\\")


if __name__ == "__main__":
    sys.exit(main())
