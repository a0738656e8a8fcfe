"""Ten million ground points projected into an image and localised back on a
local Dask cluster of four workers, checked against one process.

    PYTHONPATH=build/python /usr/bin/python3 examples/dask_points.py [--points N] [--workers W]
    ... --scheduler tcp://host:8786     # the same on an existing Dask cluster

The points are made chunk by chunk on the workers (a seeded random grid over
the image's ground extent); the results come back to this process, which
computes the same points itself and compares bit for bit.
"""

import argparse
import pathlib
import sys
import time

import numpy as np

import vorrask
import vorrask.dask as vd

HERE = pathlib.Path(__file__).resolve().parent


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--points", type=int, default=10_000_000)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--chunk", type=int, default=1_000_000)
    p.add_argument("--scheduler", help="address of a running Dask scheduler")
    p.add_argument("--rpc", default=str(HERE / "sample_block" / "image0.rpc"))
    args = p.parse_args()

    import dask
    import dask.array as da

    m = vorrask.RpcModel.read(args.rpc)
    with vd.client(args.scheduler, n_workers=args.workers, silence_logs=40) as client:
        print(f"cluster: {len(client.scheduler_info()['workers'])} workers; "
              f"{args.points} points in chunks of {args.chunk}")
        rng = da.random.RandomState(2024)
        u = rng.uniform(-0.9, 0.9, (3, args.points), chunks=(3, args.chunk))
        lon = m.lon_offset + u[0] * m.lon_scale
        lat = m.lat_offset + u[1] * m.lat_scale
        alt = m.alt_offset + u[2] * m.alt_scale
        col, row = vd.projection(m, lon, lat, alt)
        lon2, lat2 = vd.localization(m, col, row, alt)

        t = time.perf_counter()
        lon, lat, alt, col, row, lon2, lat2 = dask.compute(lon, lat, alt, col, row, lon2, lat2)
        spread = time.perf_counter() - t

    t = time.perf_counter()
    ref_col, ref_row = m.projection(lon, lat, alt)
    ref_lon, ref_lat = m.localization(ref_col, ref_row, alt)
    single = time.perf_counter() - t

    same = all(np.array_equal(a, b, equal_nan=True) for a, b in
               ((col, ref_col), (row, ref_row), (lon2, ref_lon), (lat2, ref_lat)))
    worst = max(np.nanmax(np.abs(lon2 - lon)), np.nanmax(np.abs(lat2 - lat)))
    print(f"Dask (making the points, both directions, gathering): {spread:.2f} s")
    print(f"one process (both directions):                         {single:.2f} s")
    print(f"results identical to one process: {same}; round trip within {worst:.1e} degrees")
    return 0 if same and worst < 1e-8 else 1


if __name__ == "__main__":
    sys.exit(main())
