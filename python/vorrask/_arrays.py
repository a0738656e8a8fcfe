"""Array handling shared by the point functions: dtype checks, broadcasting,
flat float64 buffers for the compiled kernels, and the shape of the results."""

import numpy as np

# GDAL's transformer reports pixel corners: its coordinates are Vorrask's
# (pixel centres) plus half a pixel.
_PIXEL_OFFSETS = {"rpc": 0.0, "gdal": 0.5}


def pixel_offset(pixel):
    try:
        return _PIXEL_OFFSETS[pixel]
    except (KeyError, TypeError):
        raise ValueError(f"pixel={pixel!r}: expected \"rpc\" or \"gdal\"") from None


def real_array(value, name):
    """value as a numpy array of real numbers; TypeError for anything else."""
    a = np.asarray(value)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name}: expected real numbers (int or float), got dtype {a.dtype}")
    return a


def points_in(values, names):
    """Broadcasts the coordinate arrays together. Returns the flat float64
    copies (views where possible), the common shape, and whether all inputs
    were scalars."""
    arrays = [real_array(v, n) for v, n in zip(values, names)]
    try:
        shape = np.broadcast_shapes(*(a.shape for a in arrays))
    except ValueError:
        shapes = ", ".join(f"{n} {a.shape}" for n, a in zip(names, arrays))
        raise ValueError(f"shapes do not broadcast together: {shapes}") from None
    flat = [kernel_array(np.broadcast_to(a, shape)).reshape(-1) for a in arrays]
    return flat, shape, all(a.ndim == 0 for a in arrays)


def kernel_array(a):
    """a as the kernels read it: float64, C-contiguous and aligned (arrays
    rebuilt from a byte stream, as Dask's workers receive them, may start
    at any byte), copied only where it is not already."""
    return np.require(a, dtype=np.float64, requirements=["C_CONTIGUOUS", "ALIGNED"])


def out_buffers(out, shape, names, inputs=()):
    """Flat float64 buffers for the results: new ones, or views of the
    caller's ``out`` arrays (float64, C-contiguous, writeable, of the
    broadcast shape). Each result needs memory of its own: ``out`` arrays
    that overlap one another are refused, and so is one that overlaps an
    input other than as the very same array (the kernels read a point's
    inputs before they write its results, nothing more)."""
    if out is None:
        size = int(np.prod(shape, dtype=np.int64))
        return tuple(np.empty(size) for _ in names)
    if not isinstance(out, tuple) or len(out) != len(names):
        raise TypeError(f"out: expected a tuple of {len(names)} arrays ({', '.join(names)})")
    flat = []
    for a, name in zip(out, names):
        if not isinstance(a, np.ndarray) or a.dtype != np.float64:
            raise TypeError(f"out {name}: expected a float64 numpy array")
        if a.shape != tuple(shape):
            raise ValueError(f"out {name}: expected shape {tuple(shape)}, got {a.shape}")
        if not (a.flags.c_contiguous and a.flags.writeable and a.flags.aligned):
            raise ValueError(f"out {name}: expected a C-contiguous, aligned, writeable array")
        flat.append(a.reshape(-1))
    for i, (a, name) in enumerate(zip(flat, names)):
        for b, other in zip(flat[:i], names):
            # C-contiguous arrays overlap exactly when their spans do.
            if np.may_share_memory(a, b):
                raise ValueError(f"out: {other} and {name} share memory; each result needs "
                                 "an array of its own")
        for b in inputs:
            if np.may_share_memory(a, b) and not _same_buffer(a, b):
                raise ValueError(f"out {name}: overlaps an input without being it")
    return tuple(flat)


def _same_buffer(a, b):
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.nbytes == b.nbytes)


def points_out(arrays, shape, scalar):
    if scalar:
        return tuple(np.float64(a[0]) for a in arrays)
    return tuple(a.reshape(shape) for a in arrays)
