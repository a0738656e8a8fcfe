"""vorrask on Dask: arrays of points chunk by chunk, block adjustments side by
side, on a local cluster or any Dask cluster.

    >>> import dask.array as da, vorrask, vorrask.dask as vd
    >>> client = vd.client()                     # a LocalCluster of 4 workers
    >>> lon = da.random.uniform(108.9, 109.0, 10**7, chunks=10**6)
    >>> col, row = vd.projection(m, lon, lat, 650.0)
    >>> col, row = da.compute(col, row)
    >>> results = vd.adjust_blocks(client, [(models, block), ...], model="affine")
    >>> reports = vd.ortho_images(client, ["a.tif", "b.tif"], "maps", dem="dem.tif")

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


def localization(model, col, row, alt, pixel="rpc"):
    """RpcModel.localization on Dask arrays: returns lazy (lon, lat)."""
    _check(model, pixel)
    return _map_points("locate", model, col, row, alt, pixel)


def _adjust_one(job, model):
    models, points = job
    return _adjust(models, points, model=model)


def adjust_blocks(client, blocks, model="shift"):
    """Independent block adjustments side by side: ``blocks`` is a sequence
    of (models, points) pairs as vorrask.adjust takes them; returns the
    AdjustResults in the same order, computed with ``client.map``. An error
    in one block is raised here, after all have run."""
    futures = client.map(_adjust_one, list(blocks), model=model, pure=False)
    return client.gather(futures)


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
