"""Several images at once: forward intersection, block adjustment, and the
block file of the vorrask command as arrays.

A block's measurements come in one of two forms:

- dense: ``sample`` and ``line`` of shape (points, images), one column per
  model, NaN where a point is not measured; simple, but its size grows with
  points times images;
- lists: one entry per measurement, ``point`` (index into the points),
  ``image`` (index into the models), ``sample`` and ``line`` (pixels), each
  1-D and of one length; its size grows with the measurements alone, so it
  holds blocks of thousands of images. Entries may come in any order: the
  block takes them point by point, each point's in the order given (a
  stable sort; none where they are point-major, as read_block gives them),
  and results per measurement come back in the order given.
"""

import collections
import json
import math
import os

import numpy as np

from . import _vorrask as _core
from ._arrays import real_array
from ._model import RpcModel
from ._terrain import Dem

Intersection = collections.namedtuple("Intersection", "lon lat h sigma_h status")
Intersection.__doc__ = """Result of intersect(): per point lon, lat (degrees), h, sigma_h
(metres) and status (INTERSECTED; REFUSED: the library found no reliable
point, sigma_h above 1000 m or singular rays; TOO_FEW_IMAGES: measured in
fewer than two images, coordinates NaN)."""

AdjustResult = collections.namedtuple(
    "AdjustResult",
    "models lat lon h sigma_lat sigma_lon sigma_h gross_error sigma0 correction_sigma "
    "residual_sample residual_line rms_before rms_after report "
    "engine iterations last_correction_change_px last_point_change_m anchored prior_sigma "
    "height_priors flagged flagged_count")
AdjustResult.__doc__ = """Result of adjust(): the corrected models (one per
input model), per point the adjusted lat, lon (degrees), h (metres), their
posterior sigmas, the gross-error flags, sigma0 (pixels), and per model the
posterior sigmas of its correction (shape (images, 6), CORRECTION_KEYS order,
0 for the fields the shift model keeps at zero).
residual_sample, residual_line: each measurement's residual after the
adjustment, measured minus predicted by the corrected model at the adjusted
point, pixels, shaped as the measurements: (points, images) with NaN where
not measured, or for lists one per entry, in their order. rms_before,
rms_after: per model the residual RMS in pixels of the bare and the
corrected model at the adjusted points. report: the library's report, the
dict the vorrask command writes as summary.json (sigma0, per image the
corrections with their sigma and the RMS, gross errors, check points' rms
and largest errors east, north, up in metres, the engine's account and the
priors); its images' "output" is None, as adjust() writes no file. Then
the engine ("dense": the legacy entry points' 20 iterations; "sparse"), the
iterations run and the last iteration's largest changes (pixels; metres,
NaN for the dense engine), whether priors held a block without control
(``anchored``), the priors used per model (shape (images, 6), 0: none), the
number of points given a DEM height, and the robust reweighting's flags,
shaped as the residuals (False where not measured), with their count."""

KINDS = {"control": 0, "tie": 1, "check": 2}
CORRECTION_KEYS = _core.CORRECTION_KEYS
_MODELS = _core.CORRECTION_MODELS  # name: (affine, parameters per image, least measurements)


def _models(models):
    models = list(models)
    for i, m in enumerate(models):
        if not isinstance(m, RpcModel):
            raise TypeError(f"models[{i}]: expected an RpcModel, got {type(m).__name__}")
    return models


def _image_points(values, name, n_images):
    a = real_array(values, name)
    if a.ndim not in (1, 2) or a.shape[-1] != n_images:
        raise ValueError(f"{name}: expected shape (points, {n_images}) (one column per model), "
                         f"got {a.shape}")
    # Aligned as well as contiguous: an array unpickled from a buffer may
    # not be, and the library reads doubles.
    return np.require(a, dtype=np.float64, requirements=["C", "A"])


def _index_list(values, name):
    a = np.asarray(values)
    if a.dtype.kind not in "iu":
        raise TypeError(f"{name}: expected integer indices, got dtype {a.dtype}")
    return np.require(a, dtype=np.int64, requirements=["C", "A"])


def _is_lists(block):
    return "point" in block or "image" in block


def _lists(block, name):
    """The list form's point, image, sample and line, checked for what the
    compiled layer needs to read them (the indices' ranges are checked there,
    the measurements' values by the library)."""
    for key in ("point", "image", "sample", "line"):
        if key not in block:
            raise ValueError(f"{name}: missing {key!r} (measurements as lists need point, "
                             "image, sample and line)")
    point = _index_list(block["point"], f"{name}['point']")
    image = _index_list(block["image"], f"{name}['image']")
    sample = real_array(block["sample"], f"{name}['sample']")
    line = real_array(block["line"], f"{name}['line']")
    arrays = {"point": point, "image": image, "sample": sample, "line": line}
    for key, a in arrays.items():
        if a.ndim != 1:
            raise ValueError(f"{name}[{key!r}]: expected a 1-D array, one entry per "
                             f"measurement, got shape {a.shape}")
    if len({a.shape for a in arrays.values()}) != 1:
        lengths = ", ".join(f"{key} {len(a)}" for key, a in arrays.items())
        raise ValueError(f"{name}: point, image, sample and line: expected one length, got "
                         f"{lengths}")
    as_doubles = [np.require(a, dtype=np.float64, requirements=["C", "A"]) for a in (sample, line)]
    return point, image, *as_doubles


def intersect(models, cols, rows=None):
    """Forward intersection of the rays of two or more images.

    ``cols`` and ``rows`` have shape (points, images), one column per model,
    NaN where a point is not measured in an image (shape (images,) for one
    point gives scalars). Or ``cols`` is a block (a mapping, say from
    read_block) and ``rows`` is left out: its ``sample`` and ``line``, dense
    or as lists (``point``, ``image``, ``sample``, ``line``: see the module's
    help); with lists the points are those of its ``id`` where it has one,
    else 0 to the highest ``point``, and every entry is a measurement, held
    to the block file's rules (finite pixels, not -99999, one per point and
    image). Returns Intersection(lon, lat, h, sigma_h, status), per point.
    """
    models = _models(models)
    if len(models) < 2:
        raise ValueError("models: expected at least two models")
    if hasattr(cols, "keys"):
        if rows is not None:
            raise ValueError("rows: expected none beside a block (it holds sample and line)")
        block = cols
        if not _is_lists(block):
            for key in ("sample", "line"):
                if key not in block:
                    raise ValueError(f"measurements: missing {key!r}")
            return intersect(models, block["sample"], block["line"])
        point, image, sample, line = _lists(block, "measurements")
        ids = block.get("id")
        ids = [] if ids is None else [str(i) for i in ids]
        n = len(ids) if "id" in block else (int(point.max()) + 1 if len(point) else 0)
        return Intersection(*_core.intersect([m._m for m in models], sample, line, point, image,
                                             n, True, ids))
    if rows is None:
        raise ValueError("rows: expected the rows beside cols (or a block in place of both)")
    c = _image_points(cols, "cols", len(models))
    r = _image_points(rows, "rows", len(models))
    if c.shape != r.shape:
        raise ValueError(f"cols {c.shape} and rows {r.shape}: expected the same shape")
    one = c.ndim == 1
    none = np.zeros(0, dtype=np.int64)
    lon, lat, h, sigma_h, status = _core.intersect(
        [m._m for m in models], c.reshape(-1, len(models)), r.reshape(-1, len(models)), none,
        none, 0, False, [])
    if one:
        return Intersection(lon[0], lat[0], h[0], sigma_h[0], int(status[0]))
    return Intersection(lon, lat, h, sigma_h, status)


def _kinds(kind, n):
    k = np.asarray(kind)
    if k.shape != (n,):
        raise ValueError(f"points['kind']: expected {n} values, got shape {k.shape}")
    if k.dtype.kind in "US":
        out = np.empty(n, dtype=np.int8)
        for i, name in enumerate(k.astype(str)):
            if name not in KINDS:
                raise ValueError(f"points['kind'][{i}] = {name!r}: expected control, tie or check")
            out[i] = KINDS[name]
        return out
    if k.dtype.kind not in "iu" or np.any((k < 0) | (k > 2)):
        raise ValueError("points['kind']: expected control/tie/check or 0/1/2")
    return k.astype(np.int8)


def _point_name(points, i):
    ids = points.get("id")
    return f"point {i} ({ids[i]})" if ids is not None else f"point {i}"


def _check_files(models, points):
    """Where the block names each image's RPC file (read_block's ``files``),
    the models must come in that order: a model read from another file name
    is refused rather than adjusted against another image's measurements."""
    files = points.get("files")
    if files is None:
        return
    for j, (name, m) in enumerate(zip(files, models)):
        if name and m.source and os.path.isfile(m.source):
            if os.path.basename(m.source) != name:
                raise ValueError(f"image {j}: the block names {name!r}, but models[{j}] was "
                                 f"read from {os.path.basename(m.source)!r}: pass the models "
                                 "in the block's image order")


def _prior_sigma(prior_sigma):
    """None: no priors; "default" or six values (None or NaN: the default)."""
    if prior_sigma is None:
        return False, [math.nan] * 6
    if isinstance(prior_sigma, str):
        if prior_sigma != "default":
            raise ValueError(f"prior_sigma={prior_sigma!r}: expected \"default\" or six sigmas")
        return True, [math.nan] * 6
    values = list(prior_sigma)
    if len(values) != 6:
        raise ValueError(f"prior_sigma: expected six sigmas ({', '.join(CORRECTION_KEYS)}), "
                         f"got {len(values)}")
    out = []
    for key, v in zip(CORRECTION_KEYS, values):
        v = math.nan if v is None else float(v)
        if not (math.isnan(v) or (v >= 0 and math.isfinite(v))):
            raise ValueError(f"prior_sigma: {key} = {v!r}: expected a sigma of 0 or more "
                             "(None: the default)")
        out.append(v)
    return True, out


def _fixed(fix, models):
    out = []
    for f in fix or ():
        if isinstance(f, RpcModel):
            found = [j for j, m in enumerate(models) if m is f]
            if not found:
                raise ValueError("fix: a model that is not among models")
            out.append(found[0])
        elif isinstance(f, (int, np.integer)) and not isinstance(f, bool) and 0 <= f < len(models):
            out.append(int(f))
        else:
            raise ValueError(f"fix: {f!r}: expected a model of models or its index "
                             f"(0 to {len(models) - 1})")
    return out


def adjust(models, points, model="shift", floating=False, noise=1.0, prior_sigma=None,
           virtual_control=None, fix=None, dem=None, dem_sigma=None, robust=False,
           max_iterations=None, factor_memory_mb=None):
    """Block adjustment: one correction per image (``model="shift"``: CL0,
    CS0; ``"affine"``: all six) from tie and control points.

    ``points`` is a mapping of arrays (e.g. from read_block): ``kind``
    ("control", "tie", "check" or 0, 1, 2), ``lat``, ``lon``, ``h``
    (NaN for a tie point without start coordinates: the rays give them),
    ``sigma_lat``, ``sigma_lon`` (degrees), ``sigma_h`` (metres; needed for
    control points, NaN where not given), and the measurements: ``sample``,
    ``line`` of shape (points, images), NaN where not measured, or lists
    (``point``, ``image``, ``sample``, ``line``, one entry per measurement,
    see the module's help; found by the key ``point`` or ``image``), whose
    every entry is a measurement the library's rules apply to (finite
    pixels, not -99999, one per point and image); an ``id`` array, where given,
    names points in errors, and a ``files`` list (image rows of the block
    file), where given, must name the files the models were read from, in
    order. A block read by read_block carries the lines of its points
    (``source_line``) and its file name, and its errors name them as the
    vorrask command's do.
    Control points are held by their sigmas; tie and check points are
    estimated. A block without control points floats (its ground position
    follows the tie points' start values) and is refused unless
    ``floating=True``. ``noise`` is the measurement noise expected, pixels:
    the report's ``sigma0_far_above_noise`` says whether sigma0 is more than
    three times it. The library's rules apply before the adjustment
    (vorrask.Error says which failed), and a solution that is not finite or
    a degenerate correction is refused. Returns AdjustResult; the input
    models are not changed.

    As ``vorrask adjust``'s options: ``prior_sigma`` ("default", or six
    sigmas CL0 CLS CLL CS0 CSS CSL in pixels and pixels per pixel, None for
    a parameter's default: CL0 and CS0 the model's ERR_BIAS in pixels, 10 px
    without it, the linear terms 1e-4; 0 for none), ``virtual_control``
    (pixels), ``fix`` (models or their indices held at their delivered
    correction), ``dem`` (a vorrask.Dem) with ``dem_sigma`` (metres): a
    height prior on every tie and check point, ``robust`` (flag gross errors
    by reweighting), ``max_iterations``; with priors, virtual control or a
    DEM the measurements also weigh 1/noise² against them, as the vorrask
    command's --noise makes them. Any of them, and more than 64
    models, run the sparse engine, which iterates to convergence and refuses
    a solution that did not converge; with priors a block without control
    points needs no ``floating`` and stays where the delivered models put it.
    ``factor_memory_mb`` (the command's --factor-memory; None: a quarter of
    the physical memory) bounds the sparse engine's factor: a larger block
    is solved by conjugate gradients (the report's ``reduced_solver``).
    """
    models = _models(models)
    try:
        affine = _MODELS[model][0]
    except (KeyError, TypeError):
        raise ValueError(f"model={model!r}: expected \"shift\" or \"affine\"") from None
    m = len(models)
    if m < 1:
        raise ValueError("models: expected at least one model")
    if not hasattr(points, "keys"):
        raise TypeError("points: expected a mapping of arrays (kind, lat, lon, h, ..., sample, line)")
    for key in ("kind", "sample", "line"):
        if key not in points:
            raise ValueError(f"points: missing {key!r}")
    noise = float(noise)
    if not 0 < noise <= 1e6:
        raise ValueError(f"noise={noise!r}: expected pixels above 0")
    _check_files(models, points)
    lists = _is_lists(points)
    if lists:
        point, image, sample, line = _lists(points, "points")
        if np.ndim(points["kind"]) != 1:
            raise ValueError(f"points['kind']: expected a 1-D array, one entry per point, got "
                             f"shape {np.shape(points['kind'])}")
        n = len(points["kind"])
    else:
        sample = _image_points(points["sample"], "points['sample']", m)
        line = _image_points(points["line"], "points['line']", m)
        if sample.ndim != 2 or sample.shape != line.shape:
            raise ValueError("points['sample'] and points['line']: expected the same shape "
                             "(points, images)")
        n = sample.shape[0]
        point = image = np.zeros(0, dtype=np.int64)
    kind = _kinds(points["kind"], n)

    def column(key):
        if key not in points:
            return np.full(n, math.nan)
        a = real_array(points[key], f"points[{key!r}]")
        if a.shape != (n,):
            raise ValueError(f"points[{key!r}]: expected {n} values, got shape {a.shape}")
        return np.require(a, dtype=np.float64, requirements=["C", "A"])

    columns = [column(k) for k in ("lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h")]
    ids = points.get("id")
    ids = [str(i) for i in range(n)] if ids is None else [str(i) for i in ids]
    if len(ids) != n:
        raise ValueError(f"points['id']: expected {n} values, got {len(ids)}")
    lines = np.require(points.get("source_line", np.zeros(0)), dtype=np.int64,
                       requirements=["C", "A"])
    if lines.shape != (n,):
        lines = np.zeros(0, dtype=np.int64)
    source = getattr(points, "source", "")
    priors, sigmas = _prior_sigma(prior_sigma)
    if virtual_control is not None and not (float(virtual_control) > 0):
        raise ValueError(f"virtual_control={virtual_control!r}: expected pixels above 0")
    if (dem is None) != (dem_sigma is None):
        raise ValueError("dem and dem_sigma: expected both or neither")
    if dem is not None and not isinstance(dem, Dem):
        raise TypeError(f"dem: expected a vorrask.Dem, got {type(dem).__name__}")
    if dem is not None and not (float(dem_sigma) > 0 and math.isfinite(float(dem_sigma))):
        raise ValueError(f"dem_sigma={dem_sigma!r}: expected metres above 0")
    factor_memory = 0.0 if factor_memory_mb is None else float(factor_memory_mb)
    if not (factor_memory_mb is None or 0 < factor_memory <= 1e12):
        raise ValueError(f"factor_memory_mb={factor_memory_mb!r}: expected megabytes above 0")
    if max_iterations is not None and (isinstance(max_iterations, bool)
                                       or not isinstance(max_iterations, (int, np.integer))
                                       or max_iterations < 1):
        raise ValueError(f"max_iterations={max_iterations!r}: expected a number from 1")
    corrected, out = _core.adjust(
        [mm._m for mm in models], kind, ids, *columns, sample, line, point, image, lists,
        source, lines, affine,
        bool(floating), noise, priors, sigmas, float(virtual_control or 0), _fixed(fix, models),
        None if dem is None else dem._d, float(dem_sigma or 0), bool(robust),
        int(max_iterations or 0), factor_memory)
    return AdjustResult([RpcModel._wrap(c) for c in corrected], out["lat"], out["lon"],
                        out["h"], out["sigma_lat"], out["sigma_lon"], out["sigma_h"],
                        out["gross_error"], out["sigma0"], out["correction_sigma"],
                        out["residual_sample"], out["residual_line"], out["rms_before"],
                        out["rms_after"], json.loads(out["report"]),
                        out["engine"], out["iterations"], out["last_correction_change_px"],
                        out["last_point_change_m"], out["anchored"], out["prior_sigma"],
                        out["height_priors"], out["flagged"], out["flagged_count"])


class Block(dict):
    """The arrays of a block file (a dict), with ``source``: the file it was
    read from, which errors name."""

    source = ""


def read_block(path, images=None, measurements="dense"):
    """Reads a block file of the vorrask command (``image``, ``point`` and
    ``measurement`` rows, see the README) with the library's reader, into
    the arrays adjust() takes: id, kind, lat, lon, h, sigma_lat, sigma_lon,
    sigma_h (NaN where not given), source_line (the line of each point row),
    and the measurements: with ``measurements="dense"`` sample, line of
    shape (points, images) with NaN where not measured; with
    ``measurements="lists"`` point (int64), image (int32), sample, line
    (float64), one entry per measurement row, point-major (the points in
    their order, each point's measurements in the file's order), which holds
    blocks of any number of images. With image rows also ``files``, the RPC
    file name of each image index (None where not named). ``images`` fixes
    the number of images, and image indices beyond are refused (default:
    the highest image index + 1).
    vorrask.Error (a ValueError) names the file, line and field of bad
    input, with the vorrask command's messages."""
    path = os.fspath(path)
    if images is not None and (isinstance(images, bool) or not isinstance(images, int)
                               or images < 0):
        raise ValueError(f"images={images!r}: expected a number of images from 0")
    if measurements not in ("dense", "lists"):
        raise ValueError(f"measurements={measurements!r}: expected \"dense\" or \"lists\"")
    # Opened here for Python's own errors (FileNotFoundError, ...); the
    # library streams the file.
    with open(path, "rb"):
        raw = _core.read_block(path, -1 if images is None else images, measurements == "lists")
    block = Block()
    block.source = path
    block["id"] = np.array(raw["id"], dtype=str)
    block["kind"] = np.array(raw["kind"], dtype=str)
    for key in ("lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h", "source_line", "point",
                "image", "sample", "line"):
        if key in raw:
            block[key] = raw[key]
    if "files" in raw:
        block["files"] = np.array(raw["files"], dtype=object)
    return block
