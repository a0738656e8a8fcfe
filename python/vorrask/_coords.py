"""Coordinate conversions on arrays."""

import warnings

import numpy as np

from . import _vorrask as _core
from ._arrays import points_in, points_out


class Conversion:
    """A conversion between two coordinate systems, made once and used on
    arrays (thread safe, picklable).

    Systems (vorrask._vorrask.SYSTEM_FORMS): ``wgs84`` (longitude, latitude in degrees, ellipsoidal height),
    ``utm:ZONE`` (1..60, negative south), ``cn2050-6:ZONE``,
    ``cn2049-6:ZONE`` (13..23), ``cn2050-3:ZONE``, ``cn2049-3:ZONE`` (24..46)
    (easting, northing, height in metres; national eastings carry the zone
    in their millions).

        >>> to_utm = vorrask.Conversion("wgs84", "utm:49")
        >>> e, n, h = to_utm.transform(lon, lat, h)
    """

    __slots__ = ("_c",)

    def __init__(self, source, target):
        object.__setattr__(self, "_c", _core.Conversion(source, target))

    def __setattr__(self, name, value):
        raise AttributeError("Conversion is immutable")

    def __reduce__(self):
        return (Conversion, (self.source, self.target))

    def __repr__(self):
        return f"Conversion({self.source!r}, {self.target!r})"

    source = property(lambda self: self._c.source)
    target = property(lambda self: self._c.target)

    def transform(self, x, y, z=0.0):
        """(x, y, z) in the source system to the target system: arrays that
        broadcast together, or scalars. float64 out, NaN for a point that
        does not convert. Coordinates no point of the source system has (a
        latitude beyond +-90 degrees, as where longitude and latitude are
        swapped; an easting beyond the projection's reach; a northing beyond
        the pole) are NaN too, and their count comes as a RuntimeWarning."""
        (a, b, c), shape, scalar = points_in((x, y, z), ("x", "y", "z"))
        ox, oy, oz = np.empty(a.size), np.empty(a.size), np.empty(a.size)
        status = np.empty(a.size, dtype=np.int32)
        self._c.convert(a, b, c, ox, oy, oz, status)
        # A point without an answer is NaN in all three (UTM would pass the
        # height through).
        lost = (status != _core.CONVERTED) | ~(np.isfinite(ox) & np.isfinite(oy) & np.isfinite(oz))
        ox[lost] = oy[lost] = oz[lost] = np.nan
        impossible = int(np.count_nonzero(status == _core.OUT_OF_RANGE))
        if impossible:
            warnings.warn(f"{impossible} of {status.size} points lie outside the range of "
                          f"{self.source} (a latitude beyond +-90 degrees, an easting beyond the "
                          "projection's reach or a northing beyond the pole): NaN",
                          RuntimeWarning, stacklevel=2)
        return points_out((ox, oy, oz), shape, scalar)
