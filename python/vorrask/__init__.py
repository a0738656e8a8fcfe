"""Vorrask: photogrammetry with satellite images described by rational
polynomial camera models (RPC), on numpy arrays.

    >>> import vorrask
    >>> m = vorrask.RpcModel.read("image0.rpc")
    >>> col, row = m.projection(lon, lat, alt)      # arrays or scalars
    >>> lon, lat = m.localization(col, row, alt)
    >>> r = vorrask.intersect([m0, m1], cols, rows)  # shape (points, images)
    >>> models, points = vorrask.adjust([m0, m1, m2], block, model="affine")
    >>> block = vorrask.read_block("block.csv", measurements="lists")  # any size
    >>> lon, lat, h = m.localization(col, row, dem=vorrask.Dem.open("dem.tif"))
    >>> zenith, azimuth = m.incidence_angles(lon, lat, h)
    >>> polygon = m.footprint(alt=650.0)               # a GeoJSON Polygon
    >>> window = m.crop(1000, 2000, 512, 512)          # the model of a window
    >>> m = vorrask.RpcModel.from_dict(rasterio_dataset.rpcs)
    >>> block = vorrask.match(["a.tif", "b.tif"])          # tie points from images
    >>> report = vorrask.ortho("image.tif", "ortho.tif", dem="dem.tif")

Conventions: longitude, latitude in degrees (WGS84), heights in metres above
the ellipsoid; pixels 0-based with integer coordinates at pixel centres
(``pixel="gdal"`` for GDAL's corners); x before y everywhere (col before row,
lon before lat). Results are float64: the finite results of projection and
localization are the bits of the library's scalar calls, and a point
without an answer (an infinity or a NaN of either sign in the scalar call)
is the positive NaN in every output.
vorrask.dask spreads the same work over a Dask cluster.
"""

import os as _os
import pathlib as _pathlib

# Threads that wait sleep instead of spinning where the user chose no OpenMP
# wait policy, as in the command: on a machine other work keeps busy they
# leave their CPUs to it. The runtime reads its environment when it is
# loaded, with the extension below (a process that loaded it earlier keeps
# the policy it has).
if "OMP_WAIT_POLICY" not in _os.environ and "GOMP_SPINCOUNT" not in _os.environ:
    _os.environ["OMP_WAIT_POLICY"] = "passive"

from ._vorrask import Error, __version__  # noqa: E402
from ._threads import MAX_THREADS, set_thread_count, thread_count
from ._model import CORRECTION_KEYS, RpcModel
from ._block import AdjustResult, Intersection, adjust, intersect, read_block
from ._coords import Conversion
from ._terrain import EXTRAPOLATED, LOCATE_STATUS, LOCATED, Dem, locate_on_dem
from ._view import angle_between_views
from ._match import match, overlapping_pairs
from ._ortho import ortho
from ._vorrask import INTERSECTED, REFUSED, TOO_FEW_IMAGES

# The sample block that ships with the package: four images' models
# (image0.rpc ... image3.rpc), their measurements (block.csv) and the true
# ground points (truth.csv).
SAMPLE_BLOCK = _pathlib.Path(__file__).resolve().parent / "sample_block"

__all__ = [
    "RpcModel", "Error", "intersect", "adjust", "read_block", "Intersection", "AdjustResult",
    "Conversion", "Dem", "locate_on_dem", "LOCATE_STATUS", "LOCATED", "EXTRAPOLATED",
    "CORRECTION_KEYS", "set_thread_count", "thread_count", "MAX_THREADS", "INTERSECTED",
    "REFUSED", "TOO_FEW_IMAGES", "SAMPLE_BLOCK", "angle_between_views", "match", "overlapping_pairs",
    "ortho",
]
