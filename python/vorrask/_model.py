"""The RPC model object: reading, writing, dictionaries, projection."""

import math
import os

import numpy as np

from . import _vorrask as _core
from ._arrays import out_buffers, pixel_offset, points_in, points_out

_FIELDS = _core.record_fields()

# Scalar fields: GDAL's metadata key, the attribute name rpcm users know.
_SCALARS = (
    ("LINE_OFF", "row_offset"),
    ("SAMP_OFF", "col_offset"),
    ("LAT_OFF", "lat_offset"),
    ("LONG_OFF", "lon_offset"),
    ("HEIGHT_OFF", "alt_offset"),
    ("LINE_SCALE", "row_scale"),
    ("SAMP_SCALE", "col_scale"),
    ("LAT_SCALE", "lat_scale"),
    ("LONG_SCALE", "lon_scale"),
    ("HEIGHT_SCALE", "alt_scale"),
)
_COEFFICIENTS = (
    ("LINE_NUM_COEFF", "row_num"),
    ("LINE_DEN_COEFF", "row_den"),
    ("SAMP_NUM_COEFF", "col_num"),
    ("SAMP_DEN_COEFF", "col_den"),
)
# The image-space correction, in the record's order.
CORRECTION_KEYS = _core.CORRECTION_KEYS
# GDAL's ground extent keys, in the order of ground_domain's longitudes and
# latitudes.
_EXTENT_KEYS = ("MIN_LONG", "MAX_LONG", "MIN_LAT", "MAX_LAT")


def _metadata_text(value):
    """A dictionary value as GDAL's metadata text: strings as they are,
    numbers in full precision, sequences as numbers separated by spaces."""
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if np.ndim(value) > 0:
        return " ".join(_metadata_text(x) for x in np.ravel(np.asarray(value, dtype=object)))
    try:
        return repr(float(value))
    except (TypeError, ValueError):
        return str(value)


def _text(x):
    return repr(float(x))


class RpcModel:
    """One image's rational polynomial camera model (RPC), immutable.

    Make one with :meth:`read` (any supported file) or :meth:`from_dict`
    (GDAL's RPC metadata keys). The model is immutable and may be shared
    between threads, pickled, and shipped to Dask or multiprocessing workers.

    Pixels follow Vorrask's convention: 0-based, integer coordinates at pixel
    centres (``pixel="gdal"`` in :meth:`projection` and :meth:`localization`
    gives GDAL's, half a pixel further). Ground points are longitude and
    latitude in degrees (WGS84) and heights in metres above the ellipsoid.

    Attributes (rpcm's names): ``row_offset``, ``col_offset``, ``lat_offset``,
    ``lon_offset``, ``alt_offset`` and the matching ``*_scale``;
    ``row_num``, ``row_den``, ``col_num``, ``col_den`` (read-only numpy views
    of the 20 coefficients, RPC00B term order); ``correction`` (read-only
    view of CL0, CLS, CLL, CS0, CSS, CSL: ``line = CL0 + CLS*samp +
    (1+CLL)*line_rpc``, ``sample = CS0 + (1+CSS)*samp_rpc + CSL*line_rpc``);
    ``err_bias``, ``err_rand`` (metres, NaN when unknown); ``image_domain``,
    ``ground_domain`` (tuples or None); ``format``, ``source``, ``note``.
    """

    __slots__ = ("_m",)

    def __init__(self, *args, **kwargs):
        raise TypeError("make an RpcModel with RpcModel.read(path) or RpcModel.from_dict(d)")

    @classmethod
    def _wrap(cls, core):
        self = object.__new__(cls)
        object.__setattr__(self, "_m", core)
        return self

    def __setattr__(self, name, value):
        raise AttributeError("RpcModel is immutable: use with_correction() or from_dict()")

    def __delattr__(self, name):
        raise AttributeError("RpcModel is immutable")

    def __reduce__(self):
        return (_restore, (self._m.state(),))

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self

    def __eq__(self, other):
        # Models are equal when their records (coefficients, correction) are.
        if not isinstance(other, RpcModel):
            return NotImplemented
        return self._m.record.tobytes() == other._m.record.tobytes()

    def __hash__(self):
        return hash(self._m.record.tobytes())

    def __repr__(self):
        src = f" from {self.source!r}" if self.source else ""
        return (f"<RpcModel{src}: lon {self.lon_offset:.6f}, lat {self.lat_offset:.6f}, "
                f"{2 * self.col_scale:.0f} x {2 * self.row_scale:.0f} px>")

    # -- making and saving -------------------------------------------------

    @classmethod
    def read(cls, path, format=None):
        """Reads an RPC model from a file.

        The container is found from the content (Vorrask's layout, ``_rpc.txt``
        text, ``.RPB``, DigitalGlobe XML, DIMAP v2/v3, and rasters with RPC
        metadata where GDAL is present); ``format`` forces one by name.
        Raises FileNotFoundError for a missing file and vorrask.Error naming
        the file, line and field for one that is not a valid RPC model.
        """
        path = os.fspath(path)
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file", path)
        return cls._wrap(_core.Model.read(path, format or ""))

    @classmethod
    def from_dict(cls, d, source="dict"):
        """Makes a model from GDAL's RPC metadata keys.

        ``LINE_OFF``, ``SAMP_OFF``, ``LAT_OFF``, ``LONG_OFF``, ``HEIGHT_OFF``,
        the five ``*_SCALE`` and the four ``*_COEFF`` (20 numbers: a string
        separated by spaces, as GDAL gives them, or a sequence) are required;
        ``ERR_BIAS``, ``ERR_RAND``, ``MIN_LONG``, ``MAX_LONG``, ``MIN_LAT``,
        ``MAX_LAT`` and Vorrask's correction ``CL0`` ... ``CSL`` are optional.
        Values may be numbers or strings (a number may carry a unit word, as
        GDAL keeps those of an ``_RPC.TXT``); keys are not case sensitive,
        other keys are ignored. The keys are read by the library's mapping of
        GDAL's RPC metadata, the one the GDAL reader of rasters uses.
        ValueError (vorrask.Error) names a field that is missing, not a
        number, or beyond what a real RPC record holds (zero scales,
        coefficients beyond 1e6, a denominator of zeros, ...), and a ground
        extent given in part. ``dataset.GetMetadata("RPC")`` of GDAL fits as
        is.
        """
        if not hasattr(d, "keys"):
            raise TypeError(f"from_dict: expected a mapping, got {type(d).__name__}")
        items = {str(k).upper(): _metadata_text(v) for k, v in d.items()}
        core = _core.Model.from_metadata(items, source)
        # The library's limits of a real record (finite, scales not zero, ...).
        problem = core.problem()
        if problem:
            raise ValueError(f"{source}: field {problem}")
        return cls._wrap(core)

    def to_dict(self):
        """The model as GDAL's RPC metadata: keys to strings, coefficients as
        20 numbers separated by spaces, every number in full precision.

        The correction (``CL0`` ... ``CSL``) is included only when it is not
        zero, since GDAL knows none; ``corrected().to_dict()`` folds it first.
        """
        r = self._m.record
        d = {}
        for key, _ in _SCALARS:
            d[key] = _text(r[_FIELDS[key][0]])
        for key, _ in _COEFFICIENTS:
            start, length = _FIELDS[key]
            d[key] = " ".join(_text(x) for x in r[start:start + length])
        for key, value in (("ERR_BIAS", self.err_bias), ("ERR_RAND", self.err_rand)):
            if not math.isnan(value):
                d[key] = _text(value)
        if self.ground_domain is not None:
            for key, value in zip(_EXTENT_KEYS, self.ground_domain):
                if not math.isnan(value):
                    d[key] = _text(value)
        if np.any(self.correction != 0):
            for key in CORRECTION_KEYS:
                d[key] = _text(r[_FIELDS[key][0]])
        return d

    def write(self, path, format="vorrask"):
        """Writes the model: ``format`` is "vorrask" (the project's own
        layout, with the correction), "rpc-txt" (``KEY: value`` text as
        vendors and GDAL write it) or "rpb" (DigitalGlobe). The last two carry
        no correction: write ``corrected()`` for a corrected model. Nothing of
        an existing file is lost when the write fails."""
        self._m.write(os.fspath(path), format)

    def corrected(self):
        """The model with its correction folded into the RPC coefficients (as
        the export does), so that tools that know no correction use it; the
        correction of the result is zero."""
        return RpcModel._wrap(self._m.folded())

    def with_correction(self, correction):
        """A copy with another correction: six numbers in the order of
        CORRECTION_KEYS, a dict with those keys, or None for zero."""
        if correction is None:
            values = np.zeros(6)
        elif hasattr(correction, "keys"):
            values = np.array([float(correction.get(k, 0.0)) for k in CORRECTION_KEYS])
        else:
            values = np.asarray(correction, dtype=np.float64).ravel()
            if values.size != 6:
                raise ValueError("correction: expected 6 numbers (CL0, CLS, CLL, CS0, CSS, CSL)")
        record = self._m.record.copy()
        start = _FIELDS["CL0"][0]
        record[start:start + 6] = values
        m = self._m
        return RpcModel._wrap(_core.Model(record, m.err_bias, m.err_rand, m.image_domain,
                                          m.ground_domain, source=m.source, note=m.note))

    # -- the numbers -------------------------------------------------------

    @property
    def record(self):
        """The 177 numbers of the library's record (read-only view)."""
        return self._m.record

    @property
    def correction(self):
        start = _FIELDS["CL0"][0]
        return self._m.record[start:start + 6]

    err_bias = property(lambda self: self._m.err_bias)
    err_rand = property(lambda self: self._m.err_rand)
    image_domain = property(lambda self: self._m.image_domain)
    ground_domain = property(lambda self: self._m.ground_domain)
    format = property(lambda self: self._m.format)
    source = property(lambda self: self._m.source)
    note = property(lambda self: self._m.note)

    # -- points ------------------------------------------------------------

    def projection(self, lon, lat, alt, pixel="rpc", out=None):
        """Ground to image: ``(col, row) = m.projection(lon, lat, alt)``.

        Arrays of any shape that broadcast together, or scalars (then the
        result is two floats). float64 out; NaN for a point that has no
        answer. ``pixel="gdal"`` gives GDAL's pixel convention (corners,
        +0.5). ``out=(col, row)`` writes into the caller's float64 arrays of
        the broadcast shape (and returns them), which saves taking fresh
        memory for every call. The work runs on the library's batch path
        without the GIL.
        """
        offset = pixel_offset(pixel)
        (x, y, z), shape, scalar = points_in((lon, lat, alt), ("lon", "lat", "alt"))
        col, row = out_buffers(out, shape, ("col", "row"))
        _core.project(self._m, x, y, z, offset, col, row)
        return out if out is not None else points_out((col, row), shape, scalar)

    def localization(self, col, row, alt=None, pixel="rpc", out=None, dem=None):
        """Image to ground at known heights: ``(lon, lat) =
        m.localization(col, row, alt)``. Broadcasting, scalars, NaN,
        ``pixel`` and ``out=(lon, lat)`` as in :meth:`projection`.

        On a terrain instead of heights: ``(lon, lat, h) =
        m.localization(col, row, dem=vorrask.Dem...)``, the first point of
        the DEM each ray meets, NaN where it meets none
        (vorrask.locate_on_dem also gives the reason per point)."""
        if dem is not None:
            if alt is not None or out is not None:
                raise TypeError("localization: give either alt or dem (and no out with dem)")
            from ._terrain import locate_on_dem
            return locate_on_dem(self, dem, col, row, pixel=pixel)[:3]
        if alt is None:
            raise TypeError("localization: missing alt (heights), or dem=")
        offset = pixel_offset(pixel)
        (s, l, z), shape, scalar = points_in((col, row, alt), ("col", "row", "alt"))
        lon, lat = out_buffers(out, shape, ("lon", "lat"))
        _core.locate(self._m, s, l, z, offset, lon, lat)
        return out if out is not None else points_out((lon, lat), shape, scalar)


for _key, _name in _SCALARS:
    setattr(RpcModel, _name, property(
        lambda self, i=_FIELDS[_key][0]: float(self._m.record[i]),
        doc=f"{_key} of the RPC record."))
for _key, _name in _COEFFICIENTS:
    setattr(RpcModel, _name, property(
        lambda self, s=_FIELDS[_key]: self._m.record[s[0]:s[0] + s[1]],
        doc=f"{_key}: the 20 coefficients in RPC00B term order (read-only view)."))
del _key, _name


def _restore(state):
    return RpcModel._wrap(_core.Model.from_state(state))
