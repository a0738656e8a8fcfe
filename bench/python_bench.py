"""Speed of the Python module beside what a numpy user would write otherwise.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--points N] [--dask-points N]

Prints ns per point for projection and localisation on one thread (with
fresh result arrays, and into the caller's arrays with out=) and with the
default threads, next to two plain numpy evaluations of the same RPC
polynomials (term by term, as rpcm writes them; one matrix product of the 20
terms) and a numpy localisation by Newton steps on the term-by-term form,
with the ratios; then Dask points per second on a local cluster of 4 workers
against one process.
"""

import argparse
import os
import pathlib
import time

import numpy as np

import vorrask

ROOT = pathlib.Path(__file__).resolve().parents[1]


# -- the numpy forms a user would write ---------------------------------------

def poly_terms(c, x, y, z):
    """One RPC00B cubic term by term (x latitude, y longitude, z height), the
    way rpcm's apply_poly writes it."""
    return (c[0] + c[1] * y + c[2] * x + c[3] * z + c[4] * y * x + c[5] * y * z + c[6] * x * z
            + c[7] * y * y + c[8] * x * x + c[9] * z * z + c[10] * x * y * z + c[11] * y * y * y
            + c[12] * y * x * x + c[13] * y * z * z + c[14] * y * y * x + c[15] * x * x * x
            + c[16] * x * z * z + c[17] * y * y * z + c[18] * x * x * z + c[19] * z * z * z)


def numpy_terms_projection(m, lon, lat, alt):
    x = (lat - m.lat_offset) / m.lat_scale
    y = (lon - m.lon_offset) / m.lon_scale
    z = (alt - m.alt_offset) / m.alt_scale
    col = poly_terms(m.col_num, x, y, z) / poly_terms(m.col_den, x, y, z)
    row = poly_terms(m.row_num, x, y, z) / poly_terms(m.row_den, x, y, z)
    return col * m.col_scale + m.col_offset, row * m.row_scale + m.row_offset


def numpy_matrix_projection(m, lon, lat, alt):
    x = (lat - m.lat_offset) / m.lat_scale
    y = (lon - m.lon_offset) / m.lon_scale
    z = (alt - m.alt_offset) / m.alt_scale
    one = np.ones_like(x)
    t = np.stack([one, y, x, z, y * x, y * z, x * z, y * y, x * x, z * z, x * y * z, y * y * y,
                  y * x * x, y * z * z, y * y * x, x * x * x, x * z * z, y * y * z, x * x * z,
                  z * z * z])
    c = np.stack([m.col_num, m.col_den, m.row_num, m.row_den]) @ t
    return (c[0] / c[1]) * m.col_scale + m.col_offset, (c[2] / c[3]) * m.row_scale + m.row_offset


def numpy_localization(m, col, row, alt, steps=6, eps=1e-7):
    """Newton steps on the term-by-term projection with a finite-difference
    Jacobian, as rpcm's iterative localisation does."""
    lon = np.full_like(col, m.lon_offset)
    lat = np.full_like(col, m.lat_offset)
    for _ in range(steps):
        c0, r0 = numpy_terms_projection(m, lon, lat, alt)
        c1, r1 = numpy_terms_projection(m, lon + eps, lat, alt)
        c2, r2 = numpy_terms_projection(m, lon, lat + eps, alt)
        a, b = (c1 - c0) / eps, (c2 - c0) / eps
        c, d = (r1 - r0) / eps, (r2 - r0) / eps
        det = a * d - b * c
        dc, dr = col - c0, row - r0
        lon = lon + (d * dc - b * dr) / det
        lat = lat + (a * dr - c * dc) / det
    return lon, lat


# -- timing ---------------------------------------------------------------------

def best_of(f, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def ground(m, n, seed=1):
    rng = np.random.default_rng(seed)
    u = rng.uniform(-0.9, 0.9, size=(3, n))
    return (m.lon_offset + u[0] * m.lon_scale, m.lat_offset + u[1] * m.lat_scale,
            m.alt_offset + u[2] * m.alt_scale)


def point_bench(m, n, repeats):
    lon, lat, alt = ground(m, n)
    col, row = m.projection(lon, lat, alt)
    ns = lambda seconds: seconds * 1e9 / n  # noqa: E731
    figures = {}
    figures["numpy terms"] = ns(best_of(lambda: numpy_terms_projection(m, lon, lat, alt), repeats))
    figures["numpy matrix"] = ns(best_of(lambda: numpy_matrix_projection(m, lon, lat, alt),
                                         repeats))
    figures["numpy localization"] = ns(best_of(lambda: numpy_localization(m, col, row, alt), 1))
    for threads, label in ((1, "1 thread"), (None, f"{os.cpu_count()} threads (default)")):
        vorrask.set_thread_count(threads)
        figures[f"vorrask projection, {label}"] = ns(best_of(
            lambda: m.projection(lon, lat, alt), repeats))
        figures[f"vorrask localization, {label}"] = ns(best_of(
            lambda: m.localization(col, row, alt), repeats))
        if threads == 1:
            out = (np.empty(n), np.empty(n))
            figures["vorrask projection, 1 thread, out="] = ns(best_of(
                lambda: m.projection(lon, lat, alt, out=out), repeats))
            figures["vorrask localization, 1 thread, out="] = ns(best_of(
                lambda: m.localization(col, row, alt, out=out), repeats))
    vorrask.set_thread_count(None)
    check = numpy_matrix_projection(m, lon, lat, alt)
    worst = max(np.max(np.abs(a - b)) for a, b in zip(check, (col, row)))

    print(f"points: {n}, best of {repeats}; numpy and vorrask agree to {worst:.1e} px")
    print(f"{'':44s} {'ns/point':>10s} {'x numpy terms':>14s} {'x numpy matrix':>15s}")
    for name, value in figures.items():
        if name == "numpy localization":
            print(f"{name:44s} {value:10.1f} {'-':>14s} {'-':>15s}")
        elif "localization" in name:
            ratio = figures["numpy localization"] / value
            print(f"{name:44s} {value:10.1f} {ratio:14.1f}  (x numpy Newton)")
        else:
            print(f"{name:44s} {value:10.1f} {figures['numpy terms'] / value:14.1f} "
                  f"{figures['numpy matrix'] / value:15.1f}")
    one = figures["vorrask projection, 1 thread"]
    many = [v for k, v in figures.items() if k.startswith("vorrask projection") and
            "default" in k][0]
    print(f"projection: default threads {one / many:.1f}x one thread")


def dask_bench(m, n, workers):
    try:
        import dask
        import dask.array as da
        import distributed
        import vorrask.dask as vd
    except ImportError:
        print("Dask: skipped (dask or distributed missing)")
        return
    chunk = max(n // (4 * workers), 1)
    lon, lat, alt = ground(m, n, seed=2)
    col, row = m.projection(lon, lat, alt)
    single, default = {}, {}
    for threads, table in ((1, single), (None, default)):
        vorrask.set_thread_count(threads)
        table["projection"] = best_of(lambda: m.projection(lon, lat, alt), 2)
        table["localization"] = best_of(lambda: m.localization(col, row, alt), 2)
    vorrask.set_thread_count(None)
    spread = {}
    # Each worker process runs one thread of the library.
    with vd.client(n_workers=workers, threads_per_worker=1, env={"VORRASK_THREADS": "1"},
                   silence_logs=50) as client:
        # Longitudes and latitudes of a chunk made in one task, so that they
        # live on the same worker.
        u = da.random.RandomState(3).uniform(-0.9, 0.9, (2, n), chunks=(2, chunk))
        dlon, dlat = client.persist([m.lon_offset + u[0] * m.lon_scale,
                                     m.lat_offset + u[1] * m.lat_scale])
        distributed.wait([dlon, dlat])
        dcol, drow = client.persist(list(vd.projection(m, dlon, dlat, m.alt_offset)))
        distributed.wait([dcol, drow])

        for name, call in (("projection", lambda: vd.projection(m, dlon, dlat, m.alt_offset)),
                           ("localization", lambda: vd.localization(m, dcol, drow,
                                                                    m.alt_offset))):
            def run():
                out = client.persist(list(call()))
                distributed.wait(out)
            run()
            spread[name] = best_of(run, 3)
    print(f"Dask, {n} points in chunks of {chunk}, inputs and results held on the cluster "
          "(points/s):")
    print(f"{'':16s} {'1 process, 1 thread':>20s} {'1 process, default':>19s} "
          f"{workers:>3d} workers x 1 thread {'ratio to 1 thread':>18s}")
    for name in ("projection", "localization"):
        print(f"{name:16s} {n / single[name]:20.3e} {n / default[name]:19.3e} "
              f"{n / spread[name]:22.3e} {single[name] / spread[name]:18.2f}")
    dask.config.refresh()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--points", type=int, default=2_000_000)
    p.add_argument("--dask-points", type=int, default=10_000_000)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--repeats", type=int, default=5)
    args = p.parse_args()
    m = vorrask.RpcModel.read(ROOT / "examples" / "sample_block" / "image0.rpc")
    point_bench(m, args.points, args.repeats)
    if args.dask_points:
        dask_bench(m, args.dask_points, args.workers)


if __name__ == "__main__":
    main()
