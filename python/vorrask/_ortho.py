"""Orthorectification: images onto the map (vorrask ortho on Python)."""

import os
import sys

from . import _vorrask as _core


def ortho(image, out, dem=None, height=None, rpc=None, crs=None, resolution=None, bounds=None,
          resampling="bilinear", occlusion=None, nodata=None, geoid_offset=None,
          overwrite=False, cog=False, progress=None):
    """Orthorectifies ``image`` (a raster GDAL reads, with RPC metadata or
    ``rpc=`` any model file, a corrected one from adjust too) into the
    GeoTIFF ``out``, heights from ``dem`` (a DEM file) or the constant
    ``height`` (metres above the ellipsoid).

    ``crs`` (default: the UTM zone of the image's centre), ``resolution``
    (default: the image's ground sampling distance, rounded), ``bounds``
    (west, south, east, north in ``crs``; default: the footprint),
    ``resampling`` ("nearest", "bilinear", "cubic"), ``occlusion`` (None,
    "mask": pixels hidden by nearer terrain become nodata, "fill": kept with
    a mask band marking them 0), ``nodata`` (default: the image's, else 0),
    ``cog`` (a Cloud Optimized GeoTIFF). ``progress``: True shows the tiles
    done on a terminal's standard error, or a callable(done, total).

    Returns a dict: the grid (crs, resolution, bounds, columns, rows), the
    DEM's heights note, and pixel counts (pixels, filled, no_height,
    footprint_no_height: where the DEM misses the footprint, occluded).
    Raises vorrask.Error naming the file on bad input; nothing is left under
    ``out`` on failure. Pixels are the library's (see the README's table).
    """
    if not _core.HAVE_ORTHO:
        raise vorrask_error("orthorectification needs the GDAL component, which this build lacks")
    if progress is True:
        name = os.fspath(image)
        progress = (lambda d, t: _show(name, d, t)) if sys.stderr.isatty() else None
    elif progress is False:
        progress = None
    return _core.orthorectify(
        os.fspath(image), os.fspath(out), None if dem is None else os.fspath(dem),
        None if height is None else float(height),
        None if geoid_offset is None else float(geoid_offset),
        None if rpc is None else os.fspath(rpc), crs,
        None if resolution is None else float(resolution),
        None if bounds is None else [float(b) for b in bounds], resampling, occlusion,
        None if nodata is None else float(nodata), bool(overwrite), bool(cog), progress)


def vorrask_error(text):
    return _core.Error(text)


def _show(name, done, total):
    sys.stderr.write(f"\r{name}: {100 * done // max(total, 1)} % ({done} of {total} tiles)"
                     + ("\n" if done == total else ""))
    sys.stderr.flush()
