"""Tie points from images with RPCs (the matching component)."""

import os

import numpy as np

from . import _vorrask as _core
from ._model import RpcModel


def _inputs(function, images, models):
    """The images' paths and their models (read from each raster or its
    sidecars where not given), once the build is known to match."""
    if not hasattr(_core, function):
        raise RuntimeError("this build of vorrask has no matching component (needs OpenCV and GDAL)")
    paths = [os.fspath(p) for p in images]
    models = [RpcModel.read(p) for p in paths] if models is None else list(models)
    for i, m in enumerate(models):
        if not isinstance(m, RpcModel):
            raise TypeError(f"models[{i}]: expected an RpcModel, got {type(m).__name__}")
    return paths, models


def match(images, models=None, dem=None, measurements="dense", **options):
    """Tie points of the images (rasters GDAL reads), as a block that
    adjust() takes: ``id``, ``kind`` ("tie"), ``lat``, ``lon``, ``h`` (the
    refined rays' intersection), ``sigma_*`` (NaN), ``sample``, ``line`` of
    shape (points, images), NaN where not measured, ``files`` (the file
    name of each image's model), and beside them ``sigma_px`` (precision of
    each measurement from least-squares matching, 0 for the point's
    reference view), ``correlation``, ``features`` per image and ``pairs``
    (rows of first, second, ratio-test candidates, matches).
    ``measurements="lists"`` gives the measurements as lists instead, one
    entry per measurement (``point``, ``image``, ``sample``, ``line``,
    ``sigma_px``, ``correlation``, point-major), as read_block gives them:
    the form for blocks of many images, whose dense arrays would not fit.

    ``models``: one RpcModel per image (default: read from each raster or
    its sidecars); ``dem``: a vorrask.Dem guiding the search. Options (see
    vorrask/match.hpp): tile_size, max_features_per_tile,
    max_features_per_image, ratio,
    search_margin_px, max_residual_px, lsm_half_window, min_correlation,
    cell_size, max_points_per_cell, dem_margin_m, band, raster_cache_mb,
    memory_mb.
    vorrask.Error names the file of bad input."""
    paths, models = _inputs("match_images", images, models)
    if measurements not in ("dense", "lists"):
        raise ValueError(f"measurements={measurements!r}: expected \"dense\" or \"lists\"")
    r = _core.match_images(paths, [m._m for m in models], None if dem is None else dem._d, options,
                           measurements == "lists")
    n = len(r["lon"])
    block = {"id": np.array([f"M{k + 1:07d}" for k in range(n)], dtype=str),
             "kind": np.full(n, "tie", dtype="<U7"), "lat": r["lat"], "lon": r["lon"], "h": r["h"]}
    for key in ("sigma_lat", "sigma_lon", "sigma_h"):
        block[key] = np.full(n, np.nan)
    block.update((key, r[key]) for key in ("point", "image", "sample", "line", "sigma_px",
                                           "correlation", "features", "pairs") if key in r)
    block["files"] = np.array([os.path.basename(m.source or p) for m, p in zip(models, paths)],
                              dtype=object)
    return block


def overlapping_pairs(images, models=None, dem=None, **options):
    """The pairs (i, j), i < j, of the images whose footprints on the ground
    overlap: the pairs vorrask.match matches, found by a sweep over the
    footprints' boxes (the cost follows the overlaps, not the square of the
    images). ``models``, ``dem`` and the options (``band``) as for
    vorrask.match."""
    paths, models = _inputs("overlapping_images", images, models)
    return [tuple(p) for p in _core.overlapping_images(paths, [m._m for m in models],
                                                        None if dem is None else dem._d, options)]
