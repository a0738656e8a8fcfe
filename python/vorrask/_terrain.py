"""Digital elevation models, and image points located on them."""

import hashlib
import os
import warnings

import numpy as np

from . import _vorrask as _core
from ._arrays import kernel_array, out_buffers, pixel_offset, points_in, points_out

LOCATE_STATUS = tuple(_core.LOCATE_STATUS_NAMES)  # index = status code
LOCATED = 0
# Located above or below the model's height range (HEIGHT_OFF +- HEIGHT_SCALE),
# on the model extrapolated beyond the heights it was fitted over.
EXTRAPOLATED = _core.LOCATE_EXTRAPOLATED


class Dem:
    """A DEM: heights in metres above the WGS84 ellipsoid on a regular grid.

    ``Dem.from_array(heights, geotransform)`` takes a (rows, columns) array
    and GDAL's six geotransform numbers of a longitude/latitude grid
    (``lon = g[0] + col*g[1] + row*g[2]``, ``lat = g[3] + col*g[4] +
    row*g[5]`` at the corner of the first cell) or rasterio's ``Affine``;
    ``Dem.open(path)`` reads any raster GDAL reads (projected grids and geoid
    heights converted where PROJ can), also given as an open rasterio
    dataset. Heights between cell centres are bilinear; NaN or ``nodata`` cells
    have none, and so have cells outside -12,000 .. +12,000 m (counted in
    ``out_of_range_cells``). Immutable, thread safe, picklable: a DEM held in memory
    pickles with its heights; one opened from a file pickles as its path,
    its options and the file's identity (size, modification time, a checksum
    of its first 64 KiB), and unpickling it (on a Dask worker, say) opens
    the file again and refuses, with vorrask.Error, a file that is no longer
    the one that was opened.
    """

    __slots__ = ("_d", "_args")

    def __init__(self, *args, **kwargs):
        raise TypeError("make a Dem with Dem.from_array(...) or Dem.open(path)")

    @classmethod
    def _make(cls, core, args):
        self = object.__new__(cls)
        object.__setattr__(self, "_d", core)
        object.__setattr__(self, "_args", args)
        return self

    def __setattr__(self, name, value):
        raise AttributeError("Dem is immutable")

    def __reduce__(self):
        kind, args = self._args
        if kind == "open":
            if args[-1] is None:
                raise TypeError(f"{args[0]}: a DEM read from a GDAL virtual file does not "
                                "pickle; read its heights into Dem.from_array instead")
            return (_reopen, args)
        return (getattr(Dem, kind), args)

    @classmethod
    def from_array(cls, heights, geotransform, pixel="area", nodata=np.nan, height_offset=0.0):
        """A DEM on a geographic grid held in memory. ``pixel`` is "area"
        (a cell's value covers the cell) or "point" (values are samples at
        the cell centres); ``height_offset`` (metres) is added to every
        height, e.g. a constant geoid undulation. Masked cells of a masked
        array (``dataset.read(1, masked=True)``) have no height."""
        h = np.asarray(heights)
        if h.dtype.kind not in "iuf":
            raise TypeError(f"heights: expected real numbers, got dtype {h.dtype}")
        h = kernel_array(h)
        if np.ma.isMaskedArray(heights):
            h = np.where(np.ma.getmaskarray(heights), np.nan, h)  # a copy: the caller's stays
        if callable(getattr(geotransform, "to_gdal", None)):  # an affine.Affine
            geotransform = geotransform.to_gdal()
        g = kernel_array(geotransform).reshape(-1)
        core = _core.Dem.grid(h, g, pixel, float(nodata), float(height_offset))
        return cls._make(core, ("from_array", (h, g, pixel, nodata, height_offset)))

    @classmethod
    def open(cls, path, band=1, geoid_offset=None, window=None):
        """A DEM from a raster file through GDAL: a path, or an open rasterio
        dataset (read through its name by the same GDAL, so with the same
        result). ``geoid_offset`` (metres) replaces the geoid conversion by a
        constant; ``window`` = (min_lon, max_lon, min_lat, max_lat) reads
        only the part that covers it."""
        path = _raster_name(path)
        if _is_virtual(path):
            identity = None  # GDAL's own file systems (/vsimem/, ...)
        elif not os.path.exists(path):
            raise FileNotFoundError(2, "No such file", path)
        else:
            identity = _file_identity(path)
        core = _core.Dem.open(path, band, geoid_offset, window)
        return cls._make(core, ("open", (path, band, geoid_offset, window, identity)))

    columns = property(lambda self: self._d.columns)
    rows = property(lambda self: self._d.rows)
    pixel = property(lambda self: self._d.pixel)
    extent = property(lambda self: self._d.extent, doc="(min_lon, max_lon, min_lat, max_lat)")
    heights_note = property(lambda self: self._d.heights_note)
    out_of_range_cells = property(
        lambda self: self._d.out_of_range_cells,
        doc="cells whose values lay outside -12,000 .. +12,000 m (fill values): no data")

    def __repr__(self):
        return f"<Dem {self.columns} x {self.rows}, extent {self.extent}>"

    def height(self, lon, lat):
        """Bilinear heights at ground points (arrays that broadcast, or
        scalars); NaN where the DEM has none."""
        (x, y), shape, scalar = points_in((lon, lat), ("lon", "lat"))
        (h,) = out_buffers(None, shape, ("h",))
        self._d.heights(x, y, h)
        return points_out((h,), shape, scalar)[0]


# Bytes of a DEM file whose checksum identifies it: the header of every
# common raster format and, for small files, all of it.
_HEAD_BYTES = 65536


def _file_identity(path):
    """(size, modification time in ns, SHA-256 of the first bytes)."""
    st = os.stat(path)
    with open(path, "rb") as f:
        head = hashlib.sha256(f.read(_HEAD_BYTES)).hexdigest()
    return st.st_size, st.st_mtime_ns, head


def _raster_name(source):
    """The path of a raster: a path, or an open rasterio dataset's name."""
    if hasattr(source, "name") and hasattr(source, "transform") and hasattr(source, "mode"):
        if source.closed:
            raise ValueError(f"{source.name}: the dataset is closed")
        if source.mode != "r":
            raise ValueError(f"{source.name}: the dataset is open for writing (mode "
                             f"{source.mode!r}); close it and open it for reading")
        return source.name
    return os.fspath(source)


def _is_virtual(path):
    return path.startswith("/vsi")


# DEMs opened again from pickles in this process (a Dask worker unpickles
# one per task), by their arguments and file identity; a few large grids.
_REOPENED = {}
_REOPENED_MAX = 4


def _reopen(path, band, geoid_offset, window, identity):
    """Dem.open again where a pickled DEM lands, on the very same file."""
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file (a pickled DEM was opened from it)", path)
    now = _file_identity(path)
    if now != tuple(identity):
        what = [name for name, a, b in zip(("size", "modification time",
                                            "first 64 KiB"), identity, now) if a != b]
        raise _core.Error(f"{path}: the DEM file changed since this DEM was opened and "
                          f"pickled ({', '.join(what)} differ); open it again with "
                          "vorrask.Dem.open to use the new heights")
    key = (path, band, geoid_offset, None if window is None else tuple(window), now)
    dem = _REOPENED.get(key)
    if dem is None:
        dem = Dem.open(path, band, geoid_offset, window)
        if len(_REOPENED) >= _REOPENED_MAX:
            _REOPENED.pop(next(iter(_REOPENED)))
        _REOPENED[key] = dem
    return dem


def locate_on_dem(model, dem, col, row, pixel="rpc"):
    """The first point of the terrain each image ray meets: returns (lon,
    lat, h, status); status LOCATED (0), or EXTRAPOLATED (4) for points above
    or below the model's height range (terrain there is searched on the
    model extrapolated); NaN and another status where there is none.
    LOCATE_STATUS names the codes."""
    if not isinstance(dem, Dem):
        raise TypeError(f"dem: expected a vorrask.Dem, got {type(dem).__name__}")
    offset = pixel_offset(pixel)
    (s, l), shape, scalar = points_in((col, row), ("col", "row"))
    lon, lat, h = out_buffers(None, shape, ("lon", "lat", "h"))
    status = np.empty(s.size, dtype=np.uint8)
    _core.locate_on_dem(model._m, dem._d, s, l, offset, lon, lat, h, status)
    if scalar:
        return lon[0], lat[0], h[0], int(status[0])
    return lon.reshape(shape), lat.reshape(shape), h.reshape(shape), status.reshape(shape)


def located_points(model, dem, col, row, pixel):
    """(lon, lat, h) of locate_on_dem, with a RuntimeWarning that counts the
    points located outside the model's height range."""
    lon, lat, h, status = locate_on_dem(model, dem, col, row, pixel=pixel)
    n = int(np.count_nonzero(np.asarray(status) == EXTRAPOLATED))
    if n:
        warnings.warn(f"{n} of {np.size(status)} points are located outside the model's height "
                      f"range: they rest on the model extrapolated beyond the heights it was "
                      f"fitted over (vorrask.locate_on_dem gives the status of each)",
                      RuntimeWarning, stacklevel=3)
    return lon, lat, h
