"""Vorrask: photogrammetry with satellite images described by rational
polynomial camera models (RPC), on numpy arrays.

    >>> import vorrask
    >>> m = vorrask.RpcModel.read("image0.rpc")
    >>> col, row = m.projection(lon, lat, alt)      # arrays or scalars
    >>> lon, lat = m.localization(col, row, alt)
    >>> r = vorrask.intersect([m0, m1], cols, rows)  # shape (points, images)
    >>> models, points = vorrask.adjust([m0, m1, m2], block, model="affine")
    >>> lon, lat, h = m.localization(col, row, dem=vorrask.Dem.open("dem.tif"))
    >>> report = vorrask.ortho("image.tif", "ortho.tif", dem="dem.tif")

Conventions: longitude, latitude in degrees (WGS84), heights in metres above
the ellipsoid; pixels 0-based with integer coordinates at pixel centres
(``pixel="gdal"`` for GDAL's corners); x before y everywhere (col before row,
lon before lat). Results are float64; a point without an answer is NaN.
vorrask.dask spreads the same work over a Dask cluster.
"""

from ._vorrask import Error, __version__, set_thread_count, thread_count
from ._model import CORRECTION_KEYS, RpcModel
from ._block import AdjustResult, Intersection, adjust, intersect, read_block
from ._coords import Conversion
from ._terrain import LOCATE_STATUS, LOCATED, Dem, locate_on_dem
from ._ortho import ortho
from ._vorrask import INTERSECTED, REFUSED, TOO_FEW_IMAGES

__all__ = [
    "RpcModel", "Error", "intersect", "adjust", "read_block", "Intersection", "AdjustResult",
    "Conversion", "Dem", "locate_on_dem", "ortho", "LOCATE_STATUS", "LOCATED", "CORRECTION_KEYS", "set_thread_count", "thread_count", "INTERSECTED", "REFUSED", "TOO_FEW_IMAGES",
]
