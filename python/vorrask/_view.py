"""Geometry of two views of one ground point."""

from . import _vorrask as _core
from ._arrays import out_buffers, points_in, points_out
from ._model import RpcModel


def angle_between_views(m1, m2, lon, lat, alt):
    """The angle in degrees (0 to 180) between the rays of two models
    through ground points: the stereo angle of a pair. Arrays that
    broadcast, or scalars; NaN where either model has no ray."""
    for m, name in ((m1, "m1"), (m2, "m2")):
        if not isinstance(m, RpcModel):
            raise TypeError(f"{name}: expected an RpcModel, got {type(m).__name__}")
    (x, y, z), shape, scalar = points_in((lon, lat, alt), ("lon", "lat", "alt"))
    (angle,) = out_buffers(None, shape, ("angle",))
    _core.angle_between_views(m1._m, m2._m, x, y, z, angle)
    return points_out((angle,), shape, scalar)[0]
