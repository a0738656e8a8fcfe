"""vorrask on Dask: arrays of points chunk by chunk, block adjustments side by
side, on a local cluster or any Dask cluster.

    >>> import dask.array as da, vorrask, vorrask.dask as vd
    >>> client = vd.client()                     # a LocalCluster of 4 workers
    >>> lon = da.random.uniform(108.9, 109.0, 10**7, chunks=10**6)
    >>> col, row = vd.projection(m, lon, lat, 650.0)
    >>> col, row = da.compute(col, row)
    >>> lon, lat, h = vd.localization(m, col, row, dem=vorrask.Dem.open("dem.tif"))
    >>> results = vd.adjust_blocks(client, [(models, block), ...], model="affine")
    >>> block = vd.match_pairs(client, ["a.tif", "b.tif", "c.tif"])  # a pair per task
    >>> reports = vd.ortho_images(client, ["a.tif", "b.tif"], "maps", dem="dem.tif")
    >>> report = vd.ortho_tiles(client, "large.tif", "large_ortho.tif", dem="dem.tif")

Each chunk runs the library's batch path in the worker that holds it; the
model travels with the tasks (RpcModel pickles). The functions build lazy
Dask arrays and run on whatever scheduler is active: the distributed client
once one exists, else Dask's threads.
"""

import os

import numpy as np

from . import _vorrask as _core
from . import adjust as _adjust
from ._arrays import pixel_offset, points_in
from ._model import RpcModel
from ._terrain import Dem, locate_on_dem

try:
    import dask.array as _da
except ImportError as e:  # pragma: no cover - Debian's python3-dask is a dependency
    raise ImportError("vorrask.dask needs dask (Debian: python3-dask)") from e


def client(address=None, n_workers=4, threads_per_worker=1, **cluster_options):
    """A distributed.Client: of the scheduler at ``address`` (e.g.
    "tcp://host:8786"), or of a new distributed.LocalCluster with
    ``n_workers`` worker processes (other keywords go to LocalCluster). The
    workers' library threads (VORRASK_THREADS) default to the machine's
    cores shared among all task threads. Close it (or use it in a ``with``
    block) when done."""
    try:
        import distributed
    except ImportError as e:
        raise ImportError("vorrask.dask.client needs distributed (Debian: "
                          "python3-distributed)") from e
    if address is not None:
        return distributed.Client(address)
    # The library's threads share the machine's cores among the workers'
    # task threads, rather than each task taking all of them.
    env = dict(cluster_options.pop("env", {}))
    cores = os.cpu_count() or 1
    env.setdefault("VORRASK_THREADS", str(max(1, cores // (n_workers * threads_per_worker))))
    cluster_options.setdefault("dashboard_address", ":0")
    # A client made without an address owns its LocalCluster and closes it.
    return distributed.Client(n_workers=n_workers, threads_per_worker=threads_per_worker,
                              env=env, **cluster_options)


def _pair(kernel, model, a, b, h, pixel):
    """One chunk: both results written by the kernel straight into one
    (2, ...) block."""
    (x, y, z), shape, _ = points_in((a, b, h), ("a", "b", "h"))
    out = np.empty((2, x.size))
    getattr(_core, kernel)(model._m, x, y, z, pixel_offset(pixel), out[0], out[1])
    return out.reshape((2,) + shape)


def _map_points(kernel, model, a, b, h, pixel):
    arrays = _da.broadcast_arrays(*(_da.asarray(x, dtype=np.float64) for x in (a, b, h)))
    # The chunks of the most finely chunked input, for all three.
    first = max(arrays, key=lambda x: x.npartitions)
    arrays = [x.rechunk(first.chunks) for x in arrays]
    both = _da.map_blocks(_pair, kernel, model, *arrays, pixel,
                          dtype=np.float64, new_axis=0, chunks=((2,),) + first.chunks,
                          name=f"vorrask-{kernel}")
    return both[0], both[1]


def _check(model, pixel):
    # Mistakes show here, not in a worker when the graph runs.
    if not isinstance(model, RpcModel):
        raise TypeError(f"model: expected an RpcModel, got {type(model).__name__}")
    pixel_offset(pixel)


def projection(model, lon, lat, alt, pixel="rpc"):
    """RpcModel.projection on Dask arrays (or anything dask.array.asarray
    takes; scalars broadcast): returns lazy (col, row) with the chunks of the
    broadcast inputs; every chunk gives the bits one process gives."""
    _check(model, pixel)
    return _map_points("project", model, lon, lat, alt, pixel)


def localization(model, col, row, alt=None, pixel="rpc", dem=None):
    """RpcModel.localization on Dask arrays: returns lazy (lon, lat) at the
    heights ``alt``, or lazy (lon, lat, h) on the terrain with
    ``dem=vorrask.Dem...`` (NaN where a ray meets no terrain). The DEM
    travels with the tasks: one held in memory with its heights, one opened
    from a file as its path, opened again once per worker process, which
    needs the same file (see vorrask.Dem)."""
    _check(model, pixel)
    if dem is not None:
        if alt is not None:
            raise TypeError("localization: give either alt or dem")
        if not isinstance(dem, Dem):
            raise TypeError(f"dem: expected a vorrask.Dem, got {type(dem).__name__}")
        arrays = _da.broadcast_arrays(*(_da.asarray(x, dtype=np.float64) for x in (col, row)))
        first = max(arrays, key=lambda x: x.npartitions)
        arrays = [x.rechunk(first.chunks) for x in arrays]
        three = _da.map_blocks(_on_dem, model, dem, *arrays, pixel, dtype=np.float64,
                               new_axis=0, chunks=((3,),) + first.chunks,
                               name="vorrask-locate-on-dem")
        return three[0], three[1], three[2]
    if alt is None:
        raise TypeError("localization: missing alt (heights), or dem=")
    return _map_points("locate", model, col, row, alt, pixel)


def _on_dem(model, dem, col, row, pixel):
    """One chunk on the terrain: lon, lat and h in one (3, ...) block."""
    lon, lat, h, _ = locate_on_dem(model, dem, col, row, pixel=pixel)
    return np.stack([lon, lat, h])


def _adjust_one(job, model, floating):
    models, points = job
    return _adjust(models, points, model=model, floating=floating)


def adjust_blocks(client, blocks, model="shift", floating=False):
    """Independent block adjustments side by side: ``blocks`` is a sequence
    of (models, points) pairs as vorrask.adjust takes them (``floating`` as
    there); returns the AdjustResults in the same order, computed with
    ``client.map``. An error in one block is raised here, after all have
    run."""
    futures = client.map(_adjust_one, list(blocks), model=model, floating=floating, pure=False)
    return client.gather(futures)


def _match_pair(job, options):
    from ._match import match as _match
    paths, models = job
    try:
        return _match(paths, models=models, **options)
    except _core.Error as e:
        if "overlap" in str(e):  # footprints apart: the pair has no tie point
            return None
        raise


def match_pairs(client, images, models=None, pairs=None, **options):
    """vorrask.match with the image pairs spread over a Dask cluster: each
    pair (``pairs``, default the pairs whose footprints overlap, from
    vorrask.overlapping_pairs, so that a block of thousands of images makes
    a task per overlap, not per pair of images) is matched in a worker by
    vorrask.match on its two images (pairs given whose footprints do not
    overlap give nothing); the points are then joined across pairs through their
    reference view (the pair's first image, where a point's position is a
    pixel centre shared by every pair it was found in). Returns the block
    as vorrask.match does, ``pairs`` holding the rows of the pairs that
    overlap. Images must be readable by the workers under the same paths."""
    from ._match import match as _match  # noqa: F401 (raises early without the component)
    paths = [os.fspath(p) for p in images]
    models = [RpcModel.read(p) for p in paths] if models is None else list(models)
    n = len(paths)
    if pairs is None:
        from ._match import overlapping_pairs
        footprint_options = {k: options[k] for k in ("band",) if k in options}
        pairs = overlapping_pairs(paths, models=models, dem=options.get("dem"), **footprint_options)
    else:
        pairs = list(pairs)
    jobs = [([paths[i], paths[j]], [models[i], models[j]]) for i, j in pairs]
    results = client.gather(client.map(_match_pair, jobs, options=options, pure=False))
    key_of, rows = {}, []  # (image, sample, line) of a reference view -> row
    features = np.zeros(n, dtype=np.int64)
    pair_rows = []
    for (i, j), r in zip(pairs, results):
        if r is None:
            continue
        features[i], features[j] = max(features[i], r["features"][0]), max(features[j], r["features"][1])
        pair_rows.append([i, j, int(r["pairs"][0][2]), int(r["pairs"][0][3])])
        for k in range(len(r["id"])):
            key = (i, r["sample"][k, 0], r["line"][k, 0])
            if key not in key_of:
                key_of[key] = len(rows)
                rows.append({"ground": (r["lat"][k], r["lon"][k], r["h"][k]),
                             i: (r["sample"][k, 0], r["line"][k, 0], 0.0, 1.0)})
            row = rows[key_of[key]]
            row.setdefault(j, (r["sample"][k, 1], r["line"][k, 1], r["sigma_px"][k, 1],
                               r["correlation"][k, 1]))
    m = len(rows)
    block = {"id": np.array([f"M{k + 1:07d}" for k in range(m)], dtype=str),
             "kind": np.full(m, "tie", dtype="<U7")}
    ground = np.array([row["ground"] for row in rows]).reshape(m, 3)
    block["lat"], block["lon"], block["h"] = ground[:, 0].copy(), ground[:, 1].copy(), ground[:, 2].copy()
    for key in ("sigma_lat", "sigma_lon", "sigma_h"):
        block[key] = np.full(m, np.nan)
    arrays = {key: np.full((m, n), np.nan) for key in ("sample", "line", "sigma_px", "correlation")}
    for k, row in enumerate(rows):
        for image, values in row.items():
            if image == "ground":
                continue
            for key, v in zip(("sample", "line", "sigma_px", "correlation"), values):
                arrays[key][k, image] = v
    block.update(arrays)
    block["features"] = features
    block["pairs"] = np.array(pair_rows, dtype=np.int64).reshape(-1, 4)
    block["files"] = np.array([os.path.basename(mo.source or p) for mo, p in zip(models, paths)],
                              dtype=object)
    return block


def _ortho_one(image, out, options):
    from ._ortho import ortho
    return ortho(image, out, **options)


def ortho_images(client, images, out_dir, **options):
    """vorrask.ortho for many images side by side, one task per image with
    ``client.map``: ``images`` are raster paths, each written to
    ``out_dir/<name>.tif`` (its name without the extension); the keywords
    are vorrask.ortho's (the same for every image). Every worker must reach
    the files. Returns the reports in the images' order; an error in one
    image is raised here. Each task uses its worker's library threads
    (VORRASK_THREADS, which vd.client() shares out)."""
    images = [os.fspath(i) for i in images]
    outs = [os.path.join(os.fspath(out_dir), os.path.splitext(os.path.basename(i))[0] + ".tif")
            for i in images]
    if len(set(outs)) != len(outs):
        raise ValueError("two images have the same name: their outputs would collide")
    options.pop("progress", None)  # the client's dashboard shows the tasks
    futures = client.map(_ortho_one, images, outs, options=options, pure=False)
    return client.gather(futures)


def _ortho_part(image, out, part, options):
    from ._ortho import ortho
    return ortho(image, out, part=part, overwrite=True, **options)


def ortho_tiles(client, image, out, tasks=None, **options):
    """vorrask.ortho of ONE image with its tiles spread over a Dask cluster:
    the output's rows of tiles are cut into ``tasks`` bands (default: the
    cluster's worker threads), each computed by a task into a GeoTIFF of its
    own beside ``out``; the client then makes ``out`` from the bands' tiles
    (copied, not computed again) and removes them. ``out`` has the pixels a
    single vorrask.ortho run writes. The keywords are vorrask.ortho's; the
    workers must reach the image, the DEM and ``out``'s folder under the same
    paths. Returns vorrask.ortho's report, its counts summed over the tasks.
    An error in a task is raised here, the bands removed, nothing under
    ``out``."""
    from ._ortho import ortho
    image, out = os.fspath(image), os.fspath(out)
    options.pop("progress", None)  # the client's dashboard shows the tasks
    if os.path.exists(out) and not options.get("overwrite"):
        raise _core.Error(f"output {out}: exists (overwrite=True replaces it)")
    plan = ortho(image, out, plan=True, **options)
    if tasks is None:
        tasks = max(1, sum(client.nthreads().values()))
    rows = plan["tile_rows"]
    tasks = max(1, min(int(tasks), rows))
    cuts = [rows * k // tasks for k in range(tasks + 1)]
    folder, name = os.path.split(os.path.abspath(out))
    stem = f".{name}.part-{os.getpid()}-{id(plan):x}"
    paths = [os.path.join(folder, f"{stem}-{k}.tif") for k in range(tasks)]
    part_options = {k: v for k, v in options.items() if k not in ("overwrite", "cog")}
    try:
        futures = client.map(_ortho_part, [image] * tasks, paths,
                             [(cuts[k], cuts[k + 1] - cuts[k]) for k in range(tasks)],
                             options=part_options, pure=False)
        reports = client.gather(futures)
        report = ortho(image, out, parts=paths, **options)
    finally:
        for p in paths:
            if os.path.exists(p):
                os.remove(p)
    for key in ("filled", "no_height", "footprint_no_height", "occluded", "cells",
                "exact_cells"):
        report[key] = sum(r[key] for r in reports)
    report["largest_bound"] = max(r["largest_bound"] for r in reports)
    return report
