"""Several images at once: forward intersection, block adjustment, and the
block file of the vorrask command as arrays."""

import collections
import math
import os

import numpy as np

from . import _vorrask as _core
from ._arrays import real_array
from ._model import RpcModel

Intersection = collections.namedtuple("Intersection", "lon lat h sigma_h status")
Intersection.__doc__ = """Result of intersect(): per point lon, lat (degrees), h, sigma_h
(metres) and status (INTERSECTED; REFUSED: the library found no reliable
point, sigma_h above 1000 m or singular rays; TOO_FEW_IMAGES: measured in
fewer than two images, coordinates NaN)."""

AdjustResult = collections.namedtuple(
    "AdjustResult",
    "models lat lon h sigma_lat sigma_lon sigma_h gross_error sigma0 correction_sigma")
AdjustResult.__doc__ = """Result of adjust(): the corrected models (one per
input model), per point the adjusted lat, lon (degrees), h (metres), their
posterior sigmas, the gross-error flags, sigma0 (pixels), and per model the
posterior sigmas of its correction (shape (images, 6), CORRECTION_KEYS order,
0 for the fields the shift model keeps at zero)."""

KINDS = {"control": 0, "tie": 1, "check": 2}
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
    return np.ascontiguousarray(a, dtype=np.float64)


def intersect(models, cols, rows):
    """Forward intersection of the rays of two or more images.

    ``cols`` and ``rows`` have shape (points, images), one column per model,
    NaN where a point is not measured in an image (shape (images,) for one
    point gives scalars). Returns Intersection(lon, lat, h, sigma_h, status).
    """
    models = _models(models)
    if len(models) < 2:
        raise ValueError("models: expected at least two models")
    c = _image_points(cols, "cols", len(models))
    r = _image_points(rows, "rows", len(models))
    if c.shape != r.shape:
        raise ValueError(f"cols {c.shape} and rows {r.shape}: expected the same shape")
    one = c.ndim == 1
    lon, lat, h, sigma_h, status = _core.intersect(
        [m._m for m in models], c.reshape(-1, len(models)), r.reshape(-1, len(models)))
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


def adjust(models, points, model="shift"):
    """Block adjustment: one correction per image (``model="shift"``: CL0,
    CS0; ``"affine"``: all six) from tie and control points.

    ``points`` is a mapping of arrays (e.g. from read_block): ``kind``
    ("control", "tie", "check" or 0, 1, 2), ``lat``, ``lon``, ``h``
    (NaN for a tie point without start coordinates: the rays give them),
    ``sigma_lat``, ``sigma_lon`` (degrees), ``sigma_h`` (metres; needed for
    control points), and ``sample``, ``line`` of shape (points, images), NaN
    where not measured; an ``id`` array, where given, names points in errors,
    and a ``files`` list (image rows of the block file), where given, must
    name the files the models were read from, in order.
    Control points are held by their sigmas; tie and check points are
    estimated. Returns AdjustResult; the input models are not changed.
    """
    models = _models(models)
    try:
        affine, per_image_parameters, least = _MODELS[model]
    except (KeyError, TypeError):
        raise ValueError(f"model={model!r}: expected \"shift\" or \"affine\"") from None
    m = len(models)
    if not 1 <= m <= 64:
        raise ValueError(f"models: expected 1 to 64 models, got {m}")
    if not hasattr(points, "keys"):
        raise TypeError("points: expected a mapping of arrays (kind, lat, lon, h, ..., sample, line)")
    for key in ("kind", "sample", "line"):
        if key not in points:
            raise ValueError(f"points: missing {key!r}")
    _check_files(models, points)
    sample = _image_points(points["sample"], "points['sample']", m)
    line = _image_points(points["line"], "points['line']", m)
    if sample.ndim != 2 or sample.shape != line.shape:
        raise ValueError("points['sample'] and points['line']: expected the same shape "
                         "(points, images)")
    n = sample.shape[0]
    kind = _kinds(points["kind"], n)

    def column(key, default=math.nan):
        if key not in points:
            return np.full(n, default)
        a = real_array(points[key], f"points[{key!r}]")
        if a.shape != (n,):
            raise ValueError(f"points[{key!r}]: expected {n} values, got shape {a.shape}")
        return np.array(a, dtype=np.float64)

    lat, lon, h = column("lat"), column("lon"), column("h")
    sigmas = [column(k, 0.0) for k in ("sigma_lat", "sigma_lon", "sigma_h")]

    measured = np.isfinite(sample) & np.isfinite(line)
    sample = np.where(measured, sample, np.nan)
    line = np.where(measured, line, np.nan)
    per_point = measured.sum(axis=1)
    per_image = measured.sum(axis=0)
    control = kind == 0
    for i in np.flatnonzero(control):
        values = (lat[i], lon[i], h[i]) + tuple(s[i] for s in sigmas)
        if not all(math.isfinite(v) for v in values) or min(s[i] for s in sigmas) <= 0:
            raise ValueError(f"{_point_name(points, i)}: a control point needs finite lat, "
                             "lon, h and sigmas above 0")
    for i in np.flatnonzero(~control & (per_point < 2)):
        raise ValueError(f"{_point_name(points, i)}: a tie or check point needs measurements "
                         f"in at least two images, found {per_point[i]}")
    for j in np.flatnonzero(per_image < least):
        raise ValueError(f"image {j}: {per_image[j]} measurements, expected at least {least} "
                         f"for the {model} model")
    rows = 2 * int(per_image.sum()) + 3 * int(control.sum())
    unknowns = per_image_parameters * m + 3 * n
    if rows <= unknowns:
        raise ValueError(f"{rows} observations for {unknowns} unknowns: expected more "
                         "observations than unknowns")

    # Tie points without start coordinates: the rays of the bare models.
    start = ~control & ~(np.isfinite(lat) & np.isfinite(lon) & np.isfinite(h))
    if np.any(start):
        bare = [mm.with_correction(None) for mm in models]
        r = intersect(bare, sample[start], line[start])
        lost = np.flatnonzero(start)[r.status != _core.INTERSECTED]
        if lost.size:
            raise ValueError(f"{_point_name(points, lost[0])}: no start coordinates and its "
                             "rays do not intersect")
        lat[start], lon[start], h[start] = r.lat, r.lon, r.h

    for s in sigmas:  # read for control points only
        s[~control] = 0.0
    corrected, out = _core.adjust([mm._m for mm in models], kind, lat, lon, h, *sigmas,
                                  sample, line, affine)
    return AdjustResult([RpcModel._wrap(c) for c in corrected], out["lat"], out["lon"],
                        out["h"], out["sigma_lat"], out["sigma_lon"], out["sigma_h"],
                        out["gross_error"], out["sigma0"], out["correction_sigma"])


_POINT_HEADER = "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h"
_MEASUREMENT_HEADER = "measurement,id,image,sample,line"
_IMAGE_HEADER = "image,index,file"
_HEADERS = {"point": _POINT_HEADER, "measurement": _MEASUREMENT_HEADER, "image": _IMAGE_HEADER}


def read_block(path, images=None):
    """Reads a block file of the vorrask command (``image``, ``point`` and
    ``measurement`` rows, see the README) into the arrays adjust() takes:
    id, kind, lat, lon, h, sigma_lat, sigma_lon, sigma_h, and sample, line of
    shape (points, images) with NaN where not measured; with image rows also
    ``files``, the RPC file name of each image index (None where not named).
    ``images`` fixes the number of image columns (default: the highest image
    index + 1).
    ValueError names the file, line and field of bad input."""
    path = os.fspath(path)
    points, index, measurements, files = [], {}, [], {}
    seen_header = dict.fromkeys(_HEADERS, False)
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            fields = [x.strip() for x in text.split(",")]
            where = f"{path}:{number}"
            kind = fields[0]
            if kind not in seen_header:
                raise ValueError(f"{where}: row type {kind!r}: expected image, point or "
                                 "measurement")
            header = _HEADERS[kind]
            if not seen_header[kind]:
                if ",".join(fields) != header:
                    raise ValueError(f"{where}: expected the header {header!r}")
                seen_header[kind] = True
                continue
            names = header.split(",")
            if len(fields) != len(names):
                raise ValueError(f"{where}: expected {len(names)} fields, found {len(fields)}")

            def number_of(k, empty_ok=True):
                value = fields[k]
                if value == "" and empty_ok:
                    return math.nan
                try:
                    x = float(value)
                except ValueError:
                    x = math.nan
                if not math.isfinite(x):
                    raise ValueError(f"{where}: field {names[k]} {value!r}: expected a number")
                return x

            if kind == "image":
                try:
                    image = int(fields[1])
                except ValueError:
                    image = -1
                if image < 0 or image in files or not fields[2]:
                    raise ValueError(f"{where}: field index {fields[1]!r}: expected a new image "
                                     "index from 0 and a file name")
                files[image] = os.path.basename(fields[2])
            elif kind == "point":
                if fields[1] in index:
                    raise ValueError(f"{where}: field id {fields[1]!r}: point defined twice")
                if fields[2] not in KINDS:
                    raise ValueError(f"{where}: field kind {fields[2]!r}: expected control, "
                                     "tie or check")
                index[fields[1]] = len(points)
                points.append((fields[1], fields[2]) + tuple(number_of(k) for k in range(3, 9)))
            else:
                try:
                    image = int(fields[2])
                except ValueError:
                    image = -1
                if image < 0:
                    raise ValueError(f"{where}: field image {fields[2]!r}: expected an image "
                                     "index from 0")
                measurements.append((fields[1], image, number_of(3, False),
                                     number_of(4, False), where))
    m = images if images is not None else 1 + max(
        [x[1] for x in measurements] + list(files), default=-1)
    n = len(points)
    sample, line = np.full((n, m), np.nan), np.full((n, m), np.nan)
    for pid, image, s, l, where in measurements:
        if pid not in index:
            raise ValueError(f"{where}: field id {pid!r}: no point row with this id")
        if image >= m:
            raise ValueError(f"{where}: field image {image}: expected an index below {m}")
        sample[index[pid], image], line[index[pid], image] = s, l
    columns = list(zip(*points)) if points else [()] * 8
    block = {"id": np.array(columns[0], dtype=str), "kind": np.array(columns[1], dtype=str)}
    for k, key in enumerate(("lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"), 2):
        block[key] = np.array(columns[k], dtype=np.float64)
    block["sample"], block["line"] = sample, line
    if files:
        block["files"] = np.array([files.get(j) for j in range(m)], dtype=object)
    return block
