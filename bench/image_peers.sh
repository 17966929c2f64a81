#!/bin/sh
# Inputs and peer figures for bench/image_bench.
#
#   image_peers.sh make DIR        writes the big inputs into DIR (seeded, same bytes every run)
#   image_peers.sh run DIR [CLI]   times the peers on them; prints "operation<TAB>peer<TAB>median ms"
#
# Peers: Pillow in process (Debian's /usr/bin/python3), ImageMagick's convert (with the
# JPEG size hint) and vipsthumbnail as whole processes, and, when CLI is given,
# tessaweave-cli thumbnail as a whole process beside them and the cost of starting it
# (--version: CPU and peak memory).
set -eu
PY=${PY:-/usr/bin/python3}
mode=$1
dir=$2
cli=${3:-}
mkdir -p "$dir"
exec "$PY" - "$mode" "$dir" "$cli" <<'PY'
import io, os, statistics, subprocess, sys, time
mode, d, cli = sys.argv[1], sys.argv[2], sys.argv[3]
from PIL import Image

def picture(w, h, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    small = Image.fromarray(rng.integers(0, 256, (h // 50, w // 50, 3), dtype=np.uint8))
    big = np.asarray(small.resize((w, h), Image.BICUBIC), dtype=np.int16)
    big = big + rng.integers(-6, 7, (h, w, 3), dtype=np.int16)
    return Image.fromarray(np.clip(big, 0, 255).astype(np.uint8))

FILES = {"photo_6000x4000.jpg": (6000, 4000, dict(quality=90)),
         "photo_4000x3000.png": (4000, 3000, dict(compress_level=6)),
         "photo_3000x2000.webp": (3000, 2000, dict(quality=80)),
         "frame_3840x2160.png": (3840, 2160, dict(compress_level=1))}

if mode == "make":
    for i, (name, (w, h, opts)) in enumerate(FILES.items()):
        p = os.path.join(d, name)
        if not os.path.exists(p):
            picture(w, h, i + 1).save(p, **opts)
    sys.exit(0)

# Median wall time and median CPU time (the machine is shared, so CPU time is the steadier
# figure). In process: this process's CPU time. Whole processes: `fn` returns the CPU the
# child used, from the kernel's accounting (wait4); os.times() counts children in 10 ms
# steps, too coarse for a 100 ms program.
def median_ms(fn, min_runs=10, min_seconds=2.0):
    fn(); fn()
    times, cpu, start = [], [], time.perf_counter()
    while len(times) < min_runs or time.perf_counter() - start < min_seconds:
        t, c = time.perf_counter(), time.process_time()
        child_cpu = fn()
        times.append(time.perf_counter() - t)
        cpu.append(child_cpu if isinstance(child_cpu, float) else time.process_time() - c)
    return statistics.median(times) * 1000, statistics.median(cpu) * 1000

DEVNULL = os.open(os.devnull, os.O_WRONLY)

# Runs argv as a whole process (posix_spawn: no copy of this large process is made and
# charged to it) and returns the CPU seconds it used.
def spawn(argv):
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, DEVNULL, 1)])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        raise RuntimeError(f"{argv[0]} failed with status {status}")
    return usage.ru_utime + usage.ru_stime

def out(op, peer, ms):
    wall, cpu = ms
    print(f"{op}\t{peer}\t{wall:.2f}\t{cpu:.2f}", flush=True)

out_png = os.path.join(d, "peer_out.png")
if cli:
    # Start-up cost of `--version`: CPU as for every whole process above; peak memory from
    # GNU time (a child of this large process would carry its high-water mark across exec).
    runs = []
    for _ in range(31):
        t = time.perf_counter()
        used = spawn([cli, "--version"])
        wall = (time.perf_counter() - t) * 1000
        peak = subprocess.run(["/usr/bin/time", "-f", "%M", cli, "--version"], capture_output=True, text=True)
        runs.append((wall, used * 1000, int(peak.stderr.strip().splitlines()[-1]) / 1024))
    print(f"startup\ttessaweave-cli --version (whole process)\t{statistics.median(r[0] for r in runs):.2f}\t"
          f"{statistics.median(r[1] for r in runs):.2f}\t{statistics.median(r[2] for r in runs):.1f}", flush=True)
for name in ("photo_6000x4000.jpg", "photo_4000x3000.png", "photo_3000x2000.webp"):
    p = os.path.join(d, name)
    def pil():
        with Image.open(p) as im:
            im.draft("RGB", (200, 200))
            im.thumbnail((100, 100))
    out(f"thumb {name}", "Pillow open+draft+thumbnail (in process)", median_ms(pil))
    if name.endswith(".jpg"):
        out(f"thumb {name}", "convert -define jpeg:size=200x200 -thumbnail (whole process)",
            median_ms(lambda: spawn(["convert", "-define", "jpeg:size=200x200", p, "-thumbnail", "100x100", out_png]),
                      5, 1.0))
    out(f"thumb {name}", "vipsthumbnail -s 100x100 (whole process)",
        median_ms(lambda: spawn(["vipsthumbnail", p, "-s", "100x100", "-o", out_png]), 5, 1.0))
    if cli:
        out(f"thumb {name}", "tessaweave-cli thumbnail --size 100x100 (whole process)",
            median_ms(lambda: spawn([cli, "thumbnail", p, out_png, "--size", "100x100"]), 5, 1.0))

frame = Image.open(os.path.join(d, "frame_3840x2160.png")); frame.load()
for fmt, opts, label in (("JPEG", dict(quality=95), "encode JPEG q95"), ("PNG", {}, "encode PNG"),
                         ("WEBP", {}, "encode WEBP")):
    out(label, f"Pillow save {fmt} {opts or 'defaults'} (in process)",
        median_ms(lambda: frame.save(io.BytesIO(), fmt, **opts), 5, 2.0))
PY
