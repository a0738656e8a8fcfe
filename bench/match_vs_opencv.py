"""vorrask match beside OpenCV SIFT with brute-force matching in Python, on
the same synthetic images in one run (no real imagery ships with the
project: the images are views of the tests' textured terrain, rendered
through their true RPCs and delivered with shifted ones).

    /usr/bin/python3 bench/match_vs_opencv.py [--build build] [--work DIR]
        [--threads N] [--sizes 1024:3,4096:2] [--large 20000] [--baseline-limit-gb 6]
        [--grid 32x32:512:300] [--grid-subset 4]

For each SIZE:VIEWS it writes VIEWS images of SIZE x SIZE pixels, runs
`vorrask match` and the baseline (each in its own process: wall time and
peak resident memory), and checks both blocks against the truth: the rms
distance of every measurement from the true partner of its point's first
measurement (within 1 px; farther ones counted as gross errors) and the
points by number of views. The baseline reads each image whole through GDAL,
scales it to 8 bits by percentiles, runs cv2.SIFT (defaults) and
cv2.BFMatcher(NORM_L2).knnMatch(k=2) with the ratio test 0.8 on every pair,
and joins the matches into tracks by union-find (a track with two positions
in one image dropped). --large SIZE adds a pair of tiled GeoTIFFs of SIZE x
SIZE (geometry interpolated between exact points every 8 pixels): vorrask
runs on it, the baseline under an address-space limit.

--grid CxR:SIZE:STEP (--sizes none to run it alone) is a block of many
images: C x R crops of SIZE x SIZE every STEP pixels of one view, each
overlapping its neighbours (geometry interpolated as for --large). vorrask
matches the whole block (wall time, peak memory, pairs, points, the truth
check); the baseline, whose brute force matches every pair, runs on the
--grid-subset K x K crops of one corner, beside vorrask on the same crops.
"""

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run_measured(cmd, limit_bytes=None, env=None):
    """Wall time (s), peak resident memory (MiB), exit status and standard
    error of one process."""
    def limit():
        if limit_bytes:
            resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit,
                         env=env)
    err = p.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - t, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status), err


# -- the baseline --------------------------------------------------------------

def baseline(paths, out):
    import cv2
    import numpy as np
    from osgeo import gdal
    gdal.UseExceptions()
    cv2.setNumThreads(int(os.environ.get("VORRASK_THREADS", "0")) or -1)
    keypoints, descriptors = [], []
    for p in paths:
        a = gdal.Open(str(p)).ReadAsArray().astype(np.float32)
        lo, hi = np.percentile(a, (1, 99))
        img = np.clip((a - lo) * (255.0 / (hi - lo)), 0, 255).astype(np.uint8)
        del a
        k, d = cv2.SIFT_create().detectAndCompute(img, None)
        keypoints.append(np.array([kp.pt for kp in k], dtype=np.float64))
        descriptors.append(d)
    offset = np.cumsum([0] + [len(k) for k in keypoints])
    parent = list(range(offset[-1]))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    matcher = cv2.BFMatcher(cv2.NORM_L2)
    for i in range(len(paths)):
        for j in range(i + 1, len(paths)):
            for m in matcher.knnMatch(descriptors[i], descriptors[j], k=2):
                if len(m) == 2 and m[0].distance < 0.8 * m[1].distance:
                    a, b = find(offset[i] + m[0].queryIdx), find(offset[j] + m[0].trainIdx)
                    if a != b:
                        parent[max(a, b)] = min(a, b)
    tracks = {}
    for g in range(offset[-1]):
        tracks.setdefault(find(g), []).append(g)
    image_of = lambda g: int(np.searchsorted(offset, g, side="right") - 1)
    with open(out, "w") as f:
        f.write("point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
                "measurement,id,image,sample,line\n")
        n = 0
        for members in tracks.values():
            images = [image_of(g) for g in members]
            if len(members) < 2 or len(set(images)) != len(images):
                continue
            n += 1
            f.write(f"point,B{n},tie,,,,,,\n")
            for g, j in zip(members, images):
                x, y = keypoints[j][g - offset[j]]
                f.write(f"measurement,B{n},{j},{x!r},{y!r}\n")


# -- the comparison ------------------------------------------------------------

def check(tool, block, size, views):
    r = subprocess.run([str(tool), "check", str(block), str(size), str(views)], capture_output=True,
                       text=True)
    return " / ".join(r.stdout.strip().splitlines())


def compare(build, work, size, views, threads, large, limit_gb):
    scene = build / "bench" / "match_scene_images"
    vorrask = build / "tools" / "vorrask"
    d = work / f"{size}x{views}"
    d.mkdir(parents=True, exist_ok=True)
    paths = [d / f"view{k}.tif" for k in range(views)]
    if not all(p.exists() for p in paths):
        t = time.perf_counter()
        subprocess.run([str(scene), "write", str(d), str(size), str(views)] +
                       (["tiled", "fast"] if large else []), check=True)
        print(f"  wrote {views} images of {size} x {size} in {time.perf_counter() - t:.1f} s")
    env = dict(os.environ, VORRASK_THREADS=str(threads))
    ours = run_measured([str(vorrask), "match", *map(str, paths), "--out", str(d / "vorrask.csv"),
                         "--threads", str(threads), "--quiet"], env=env)
    limit = int(limit_gb * 2**30) if large else None
    base = run_measured([sys.executable, __file__, "--baseline", str(d / "opencv.csv"),
                         *map(str, paths)], limit_bytes=limit, env=env)
    print(f"{size} x {size}, {views} views, {threads} threads:")
    for name, (secs, mib, status, err), block in (("vorrask match", ours, "vorrask.csv"),
                                                   ("OpenCV + BF", base, "opencv.csv")):
        if status != 0:
            last = err.strip().splitlines()[-1] if err.strip() else ""
            print(f"  {name:14s} failed (status {status}) after {secs:.1f} s, peak {mib:.0f} MiB"
                  f"{' under a ' + str(limit_gb) + ' GB limit' if limit else ''}: {last}")
            continue
        print(f"  {name:14s} {secs:8.2f} s  peak {mib:7.0f} MiB  " +
              (check(scene, d / block, size, views) if not large else ""))
        if name == "vorrask match":
            summary = [l for l in err.splitlines() if "tie points" in l]
            if large and summary:
                print(f"  {'':14s} {summary[-1]}")
    if ours[2] == 0 and base[2] == 0:
        print(f"  ratio (OpenCV / vorrask): time {base[0] / ours[0]:.2f}, memory {base[1] / ours[1]:.2f}")
    if ours[2] == 0 and not large:
        adjust_against_truth(scene, vorrask, d, size, views)


def adjust_against_truth(scene, vorrask, d, size, views):
    """vorrask adjust (shift) on the matched block with every 97th point a
    control point at its true position: sigma0 and the corrections found
    beside the injected shifts."""
    r = subprocess.run([str(scene), "control", str(d / "vorrask.csv"), str(d / "controlled.csv"),
                        str(size), str(views), "97"], capture_output=True, text=True, check=True)
    injected = [tuple(map(float, l.split()[1:])) for l in r.stdout.splitlines()]
    out = d / "adjusted"
    a = subprocess.run([str(vorrask), "adjust", "--model", "shift",
                        *[str(d / f"view{k}.tif") for k in range(views)],
                        "--points", str(d / "controlled.csv"), "--out", str(out)],
                       capture_output=True, text=True)
    if a.returncode != 0:
        print(f"  adjust failed: {a.stderr.strip()}")
        return
    sigma0 = a.stdout.splitlines()[0]
    worst = 0.0
    for k, (s0, l0) in enumerate(injected):
        fields = dict(line.split(None, 1) for line in open(out / f"view{k}.rpc") if " " in line.strip())
        cs0 = float(fields.get("CS0:", fields.get("CS0", "nan")).split()[0])
        cl0 = float(fields.get("CL0:", fields.get("CL0", "nan")).split()[0])
        worst = max(worst, abs(cs0 - s0), abs(cl0 - l0))
    print(f"  adjust: {sigma0}; shifts found within {worst:.4f} px of the injected ones")


def grid(build, work, spec, subset, threads):
    scene = build / "bench" / "match_scene_images"
    vorrask = build / "tools" / "vorrask"
    shape, size, step = spec.split(":")
    columns, rows = map(int, shape.split("x"))
    d = work / f"grid-{columns}x{rows}-{size}-{step}"
    d.mkdir(parents=True, exist_ok=True)
    paths = [d / f"g{k}.tif" for k in range(columns * rows)]
    if not all(p.exists() for p in paths):
        t = time.perf_counter()
        subprocess.run([str(scene), "grid", str(d), str(columns), str(rows), size, step], check=True)
        print(f"  wrote {len(paths)} images of {size} x {size} in {time.perf_counter() - t:.1f} s")
    env = dict(os.environ, VORRASK_THREADS=str(threads))
    print(f"grid of {columns} x {rows} images of {size} x {size} every {step} px, {threads} threads:")
    secs, mib, status, err = run_measured([str(vorrask), "match", *map(str, paths), "--out",
                                           str(d / "vorrask.csv"), "--threads", str(threads), "--quiet"],
                                          env=env)
    if status != 0:
        print(f"  vorrask match failed (status {status}): {err.strip().splitlines()[-1:]}")
        return
    print(f"  vorrask match  {secs:8.2f} s  peak {mib:7.0f} MiB  ({secs / len(paths) * 1000:.0f} ms an image)")
    for line in err.splitlines()[:-1]:
        print(f"  {'':14s} {line.replace('vorrask match: ', '')}")
    r = subprocess.run([str(scene), "check-grid", str(d / "vorrask.csv"), str(columns), str(rows), size, step],
                       capture_output=True, text=True)
    print(f"  {'':14s} truth: {' / '.join(r.stdout.strip().splitlines())}")
    k = min(subset, columns, rows)
    if k < 2:
        return
    part = [paths[j * columns + i] for j in range(k) for i in range(k)]
    ours = run_measured([str(vorrask), "match", *map(str, part), "--out", str(d / "subset.csv"),
                         "--threads", str(threads), "--quiet"], env=env)
    base = run_measured([sys.executable, __file__, "--baseline", str(d / "opencv.csv"), *map(str, part)],
                        env=env)
    print(f"  {k} x {k} corner ({len(part)} images, {len(part) * (len(part) - 1) // 2} pairs for brute force):")
    print(f"  vorrask match  {ours[0]:8.2f} s  peak {ours[1]:7.0f} MiB")
    print(f"  OpenCV + BF    {base[0]:8.2f} s  peak {base[1]:7.0f} MiB" +
          ("" if base[2] == 0 else f"  failed (status {base[2]})"))
    if ours[2] == 0 and base[2] == 0:
        print(f"  ratio (OpenCV / vorrask): time {base[0] / ours[0]:.2f}, memory {base[1] / ours[1]:.2f}")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--baseline":
        baseline(sys.argv[3:], sys.argv[2])
        return
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--work", default="/tmp/vorrask-match-bench")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--sizes", default="1024:3,4096:2")
    ap.add_argument("--large", type=int, default=0)
    ap.add_argument("--baseline-limit-gb", type=float, default=6.0)
    ap.add_argument("--grid", default="")
    ap.add_argument("--grid-subset", type=int, default=4)
    a = ap.parse_args()
    build, work = pathlib.Path(a.build), pathlib.Path(a.work)
    for item in ([] if a.sizes == "none" else a.sizes.split(",")):
        size, views = map(int, item.split(":"))
        compare(build, work, size, views, a.threads, False, a.baseline_limit_gb)
    if a.large:
        compare(build, work, a.large, 2, a.threads, True, a.baseline_limit_gb)
    if a.grid:
        grid(build, work, a.grid, a.grid_subset, a.threads)


if __name__ == "__main__":
    main()
