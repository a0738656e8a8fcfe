"""A block of a thousand images from Python, its measurements as lists,
beside the vorrask command on the same block file in the same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_block_lists.py \
        [--build build] [--images 1024] [--per-image 2000] [--threads 8] [--work DIR]

Simulates a grid block (vorrask simulate --layout grid, 3 to 8 views per
point, 0.5 control points per image), then runs, each in a process of its
own with the same threads (VORRASK_THREADS):
  - vorrask adjust --model affine on the block file (reading, adjusting,
    writing the corrected RPC files and the reports);
  - Python: the models read, vorrask.read_block(..., measurements="lists")
    and vorrask.adjust(models, block, model="affine");
  - Python importing vorrask and reading the models alone, the baseline of
    the interpreter and numpy.
Prints wall time and peak RSS of each (os.wait4), Python's time per step,
the ratios to the command, the largest difference of the corrections
between the two, and the memory the dense form's (points, images) arrays
would take for the same block (sample, line and both residuals, float64,
and the flags), which is why the lists exist.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

import vorrask

ROOT = pathlib.Path(__file__).resolve().parents[1]

PYTHON_RUN = r"""
import json, sys, time
import vorrask
work, n, only_models = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
t0 = time.perf_counter()
models = [vorrask.RpcModel.read(f"{work}/image{i}.rpc") for i in range(n)]
t1 = time.perf_counter()
out = {"models_s": t1 - t0}
if not only_models:
    block = vorrask.read_block(f"{work}/block.csv", measurements="lists")
    t2 = time.perf_counter()
    r = vorrask.adjust(models, block, model="affine")
    t3 = time.perf_counter()
    out.update(read_s=t2 - t1, adjust_s=t3 - t2, points=len(block["id"]),
               measurements=len(block["point"]), engine=r.engine, iterations=r.iterations,
               sigma0=r.sigma0, corrections=[list(m.correction) for m in r.models])
print(json.dumps(out))
"""


def run(command, env):
    """Wall seconds, peak RSS in MB and standard output of a child."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=err)
        out = child.stdout.read()
        # wait4 reaps the child with its own usage, not all children's.
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            sys.exit(f"{command[0]} failed ({code}):\n{err.read().decode()}")
    return wall, usage.ru_maxrss / 1024, out.decode()


def cpu_name():
    try:
        for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
            if line.startswith("Model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--images", type=int, default=1024)
    p.add_argument("--per-image", type=int, default=2000)
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--work", help="folder for the block (default: a temporary one)")
    a = p.parse_args()
    tool = pathlib.Path(a.build) / "tools" / "vorrask"
    if not tool.is_file():
        sys.exit(f"no {tool}: build first")
    temporary = None if a.work else tempfile.TemporaryDirectory()
    work = pathlib.Path(a.work or temporary.name)
    work.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, VORRASK_THREADS=str(a.threads))
    print(f"{cpu_name()}, {os.cpu_count()} CPUs; {a.threads} threads each")

    t, _, _ = run([str(tool), "simulate", "--layout", "grid", "--images", str(a.images),
                   "--measurements-per-image", str(a.per_image), "--seed", "1",
                   "--out", str(work / "block")], env)
    block_dir = work / "block"
    size = (block_dir / "block.csv").stat().st_size / 2**20
    print(f"simulated {a.images} images x {a.per_image} measurements in {t:.1f} s "
          f"(block.csv {size:.0f} MB)")

    images = [str(block_dir / f"image{i}.rpc") for i in range(a.images)]
    out_dir = work / "adjusted"
    cmd_wall, cmd_rss, _ = run([str(tool), "adjust", "--model", "affine", *images, "--points",
                                str(block_dir / "block.csv"), "--out", str(out_dir), "--quiet"],
                               env)
    py_wall, py_rss, text = run([sys.executable, "-c", PYTHON_RUN, str(block_dir),
                                 str(a.images), "0"], env)
    py = json.loads(text)
    base_wall, base_rss, _ = run([sys.executable, "-c", PYTHON_RUN, str(block_dir),
                                  str(a.images), "1"], env)

    written = [vorrask.RpcModel.read(out_dir / f"image{i}.rpc").correction
               for i in range(a.images)]
    largest = float(np.max(np.abs(np.array(py["corrections"]) - np.array(written))))
    n, q = py["points"], py["measurements"]
    dense_mb = n * a.images * (4 * 8 + 1) / 2**20
    lists_mb = q * (8 + 4 + 8 + 8) / 2**20

    print(f"{n} points, {q} measurements ({q / n:.1f} views per point); "
          f"{py['engine']} engine, {py['iterations']} iterations, sigma0 {py['sigma0']:.4f} px")
    print(f"{'':34} {'wall s':>8} {'peak MB':>8}")
    print(f"{'vorrask adjust (the command)':34} {cmd_wall:8.2f} {cmd_rss:8.0f}")
    print(f"{'Python, lists (read + adjust)':34} {py_wall:8.2f} {py_rss:8.0f}")
    print(f"{'Python, import + models alone':34} {base_wall:8.2f} {base_rss:8.0f}")
    print(f"Python steps: models {py['models_s']:.2f} s, read_block {py['read_s']:.2f} s, "
          f"adjust {py['adjust_s']:.2f} s")
    print(f"ratios Python / command: wall {py_wall / cmd_wall:.2f}, peak RSS "
          f"{py_rss / cmd_rss:.2f}")
    print(f"largest correction difference, Python - command: {largest:.3g} px")
    print(f"the input lists: {lists_mb:.0f} MB; the dense form's (points, images) arrays "
          f"(sample, line, two residuals, flags): {dense_mb:.0f} MB")


if __name__ == "__main__":
    main()
