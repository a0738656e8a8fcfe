"""Projection and localisation on arrays: shapes, scalars, NaN, pixels, the
bits of the library's scalar path, threads, and errors."""

import threading

import numpy as np
import pytest

import vorrask
from vorrask import _vorrask as core

from conftest import ground_points


def rpc00b_terms(P, L, H):
    return [np.ones_like(P), L, P, H, L * P, L * H, P * H, L * L, P * P, H * H, P * L * H,
            L ** 3, L * P * P, L * H * H, L * L * P, P ** 3, P * H * H, L * L * H, P * P * H,
            H ** 3]


def numpy_projection(m, lon, lat, h):
    """The RPC ratios written out with numpy, for an independent answer."""
    P = (lat - m.lat_offset) / m.lat_scale
    L = (lon - m.lon_offset) / m.lon_scale
    H = (h - m.alt_offset) / m.alt_scale
    t = np.array(rpc00b_terms(P, L, H))
    col = np.tensordot(m.col_num, t, 1) / np.tensordot(m.col_den, t, 1)
    row = np.tensordot(m.row_num, t, 1) / np.tensordot(m.row_den, t, 1)
    return col * m.col_scale + m.col_offset, row * m.row_scale + m.row_offset


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def test_projection_agrees_with_the_rpc_polynomials(model):
    lon, lat, h = ground_points(model, 5000)
    col, row = model.projection(lon, lat, h)
    ref_col, ref_row = numpy_projection(model, lon, lat, h)
    np.testing.assert_allclose(col, ref_col, rtol=0, atol=1e-7)
    np.testing.assert_allclose(row, ref_row, rtol=0, atol=1e-7)


def test_arrays_give_the_bits_of_the_scalar_library_calls(models):
    m = models[1].with_correction([3.5, 1e-5, -2e-5, -1.25, 4e-6, 3e-7])
    lon, lat, h = ground_points(m, 2000, seed=7)
    col, row = m.projection(lon, lat, h)
    ref = np.array([core.legacy_project(m._m, x, y, z) for x, y, z in zip(lon, lat, h)])
    assert np.array_equal(bits(col), bits(ref[:, 0]))
    assert np.array_equal(bits(row), bits(ref[:, 1]))
    x, y = m.localization(col, row, h)
    ref = np.array([core.legacy_locate(m._m, s, l, z) for s, l, z in zip(col, row, h)])
    assert np.array_equal(bits(x), bits(ref[:, 0]))
    assert np.array_equal(bits(y), bits(ref[:, 1]))


def test_localization_inverts_projection(model):
    lon, lat, h = ground_points(model, 3000, seed=3)
    x, y = model.localization(*model.projection(lon, lat, h), h)
    np.testing.assert_allclose(x, lon, rtol=0, atol=1e-9)
    np.testing.assert_allclose(y, lat, rtol=0, atol=1e-9)


def test_broadcasting_matches_point_by_point(model):
    lon = model.lon_offset + np.linspace(-0.05, 0.05, 4)[None, :]
    lat = model.lat_offset + np.linspace(-0.05, 0.05, 3)[:, None]
    col, row = model.projection(lon, lat, 700)
    assert col.shape == row.shape == (3, 4)
    assert col.dtype == row.dtype == np.float64
    for i in range(3):
        for j in range(4):
            assert (col[i, j], row[i, j]) == model.projection(lon[0, j], lat[i, 0], 700.0)
    x, y = model.localization(col, row, [[700.0]])
    assert x.shape == (3, 4)
    lon2, lat2 = model.localization(col.T.copy()[:, :, None], row.T[:, :, None], [700, 800])
    assert lon2.shape == (4, 3, 2)


def test_scalars_in_scalars_out(model):
    col, row = model.projection(108.95, 34.25, 650)
    assert type(col) is np.float64 and type(row) is np.float64
    assert (col, row) == model.projection(np.float64(108.95), np.array(34.25), np.int64(650))
    lon, lat = model.localization(col, row, 650)
    assert type(lon) is np.float64
    one = model.projection([108.95], 34.25, 650)
    assert one[0].shape == (1,)


def test_ints_and_float32_are_taken_as_numbers(model):
    col, _ = model.projection(np.array([108, 109], dtype=np.int32), 34, np.float32(650.5))
    ref, _ = model.projection(np.array([108.0, 109.0]), 34.0, 650.5)
    assert np.array_equal(col, ref)


def test_points_without_answer_are_nan_and_spare_the_others(model):
    lon, lat, h = ground_points(model, 6)
    lon[2], lat[4] = np.nan, np.inf
    col, row = model.projection(lon, lat, h)
    bad = np.zeros(6, bool)
    bad[[2, 4]] = True
    assert np.all(np.isnan(col[bad]) & np.isnan(row[bad]))
    assert np.all(np.isfinite(col[~bad]) & np.isfinite(row[~bad]))
    x, y = model.localization(col, row, h)
    assert np.all(np.isnan(x[bad]) & np.isnan(y[bad]))
    np.testing.assert_allclose(x[~bad], lon[~bad], atol=1e-9)


def test_a_zero_denominator_gives_nan_not_infinity(model):
    record = model.record.copy()
    start, length = core.record_fields()["SAMP_DEN_COEFF"]
    record[start:start + length] = 0  # from_dict refuses this record
    broken = vorrask.RpcModel._wrap(core.Model(record))
    col, row = broken.projection([108.95, 108.96], 34.25, 650)
    assert np.all(np.isnan(col)) and np.all(np.isnan(row))


NAN_BITS = np.float64(np.nan).view(np.uint64)  # the positive quiet NaN


def with_zeros(m, *fields):
    record = m.record.copy()
    for name in fields:
        start, length = core.record_fields()[name]
        record[start:start + length] = 0
    return vorrask.RpcModel._wrap(core.Model(record))


@pytest.mark.parametrize("zeros", [(), ("SAMP_DEN_COEFF",), ("SAMP_DEN_COEFF", "SAMP_NUM_COEFF"),
                                   ("LINE_DEN_COEFF",)])
def test_finite_results_keep_the_scalar_bits_and_the_rest_is_one_nan(model, zeros):
    # The scalar calls give NaN of either sign and infinities here; the
    # arrays give the positive quiet NaN in both outputs of such a point.
    m = with_zeros(model, *zeros)
    lon, lat, h = ground_points(model, 8, seed=4)
    lon[1], lat[2], h[3], lon[4], lat[4] = np.inf, np.nan, 1e308, -np.inf, np.inf
    for call, legacy, a, b, c in [(m.projection, core.legacy_project, lon, lat, h),
                                  (m.localization, core.legacy_locate,
                                   np.r_[3000.0, np.inf, 1e308, np.nan, 4e3, 5e3, 6e3, 7e3],
                                   np.r_[np.full(6, 7000.0), -np.inf, 1e300], h)]:
        ref = np.array([legacy(m._m, x, y, z) for x, y, z in zip(a, b, c)])
        u, v = call(a, b, c)
        answered = np.isfinite(ref).all(axis=1)
        assert np.array_equal(bits(u[answered]), bits(ref[answered, 0]))
        assert np.array_equal(bits(v[answered]), bits(ref[answered, 1]))
        assert np.all(bits(u[~answered]) == NAN_BITS) and np.all(bits(v[~answered]) == NAN_BITS)


def test_the_scalar_calls_do_give_signed_nans_and_infinities(model):
    # What the arrays replace, so that the table above shows the policy.
    found = set()
    for zeros in [("SAMP_DEN_COEFF",), ()]:
        m = with_zeros(model, *zeros)
        for p in [(model.lon_offset, model.lat_offset, model.alt_offset), (np.inf, 34.0, 0.0)]:
            for v in core.legacy_project(m._m, *p):
                found.add("inf" if np.isinf(v) else "-nan" if np.isnan(v) and np.signbit(v)
                          else "nan" if np.isnan(v) else "finite")
    assert {"inf", "-nan", "finite"} <= found


def test_gdal_pixels_are_half_a_pixel_further(model):
    lon, lat, h = ground_points(model, 500)
    col, row = model.projection(lon, lat, h)
    gcol, grow = model.projection(lon, lat, h, pixel="gdal")
    assert np.array_equal(gcol, col + 0.5) and np.array_equal(grow, row + 0.5)
    x, y = model.localization(gcol, grow, h, pixel="gdal")
    np.testing.assert_allclose(x, lon, atol=1e-9)
    np.testing.assert_allclose(y, lat, atol=1e-9)


@pytest.mark.parametrize("args, error, message", [
    ((np.zeros(3), np.zeros(4), 0.0), ValueError, r"lon \(3,\), lat \(4,\)"),
    ((np.zeros((2, 3)), np.zeros(2), 0.0), ValueError, "do not broadcast"),
    ((np.zeros(3, complex), 0.0, 0.0), TypeError, "lon: expected real numbers"),
    ((0.0, "34.2", 0.0), TypeError, "lat: expected real numbers"),
    ((0.0, 0.0, [object()]), TypeError, "alt"),
    ((0.0, 0.0, np.array([True])), TypeError, "alt"),
])
def test_wrong_shapes_and_dtypes(model, args, error, message):
    with pytest.raises(error, match=message):
        model.projection(*args)
    with pytest.raises(error):
        model.localization(*args)


def test_results_into_the_callers_arrays(model):
    lon, lat, h = ground_points(model, 12)
    lon, lat = lon.reshape(3, 4), lat.reshape(3, 4)
    out = (np.full((3, 4), -1.0), np.full((3, 4), -1.0))
    assert model.projection(lon, lat, 650, out=out) is out
    assert all(np.array_equal(a, b) for a, b in zip(out, model.projection(lon, lat, 650)))
    back = (np.empty((3, 4)), np.empty((3, 4)))
    model.localization(*out, 650, out=back)
    np.testing.assert_allclose(back[0], lon, atol=1e-9)
    for bad, error in [((np.empty(12), np.empty(12)), ValueError),
                       ((np.empty((3, 4), np.float32), np.empty((3, 4))), TypeError),
                       ((np.empty((4, 3)).T, np.empty((3, 4))), ValueError),
                       (np.empty((2, 3, 4)), TypeError)]:
        with pytest.raises(error, match="out"):
            model.projection(lon, lat, 650, out=bad)


def test_results_need_arrays_of_their_own(model):
    lon, lat, h = ground_points(model, 12)
    a = np.empty(12)
    shared = np.empty(18)
    shifted = np.empty(13)
    shifted[1:] = lon
    for out, inputs in [((a, a), (lon, lat)),
                        ((shared[:12], shared[6:]), (lon, lat)),
                        ((a.reshape(3, 4), a.reshape(3, 4)), (lon.reshape(3, 4), lat.reshape(3, 4))),
                        ((shifted[:12], np.empty(12)), (shifted[1:], lat))]:
        with pytest.raises(ValueError, match="out"):
            model.projection(*inputs, 650, out=out)
        with pytest.raises(ValueError, match="out"):
            model.localization(*inputs, 650, out=out)
    # An output may be its own input: the kernels read a point before they
    # write it.
    col, row = model.projection(lon, lat, h)
    expected = model.localization(col, row, h)
    back = model.localization(col, row, h, out=(col, row))
    assert back[0] is col and back[1] is row
    assert all(np.array_equal(a, b) for a, b in zip((col, row), expected))


@pytest.mark.parametrize("n", [0, -1, 10**6, 1025, 2.0, True, "4"])
def test_thread_counts_outside_the_commands_range_are_refused(n):
    before = vorrask.thread_count()
    with pytest.raises(ValueError, match="expected a whole number from 1 to 1024"):
        vorrask.set_thread_count(n)
    assert vorrask.thread_count() == before


def misaligned(a):
    """A copy of a that starts one byte past an 8-byte boundary, as arrays
    rebuilt from a byte stream may."""
    a = np.asarray(a, dtype=np.float64)
    buf = np.empty(a.nbytes + 8, dtype=np.uint8)
    start = (-buf.ctypes.data) % 8 + 1
    b = np.frombuffer(buf.data, dtype=np.float64, count=a.size, offset=start).reshape(a.shape)
    b[...] = a
    assert not b.flags.aligned
    return b


def test_misaligned_arrays_give_the_results_of_aligned_ones(model):
    lon, lat, h = ground_points(model, 101, seed=12)
    col, row = model.projection(lon, lat, h)
    got = model.projection(misaligned(lon), misaligned(lat), misaligned(h))
    assert all(np.array_equal(a, b) for a, b in zip(got, (col, row)))
    back = model.localization(misaligned(col), misaligned(row), misaligned(h))
    assert all(np.array_equal(a, b) for a, b in zip(back, model.localization(col, row, h)))
    g = [model.lon_offset - 0.2, 0.004, 0, model.lat_offset + 0.2, 0, -0.004]
    heights = 700 + np.arange(100 * 100, dtype=np.float64).reshape(100, 100) % 37
    dem = vorrask.Dem.from_array(heights, g)
    odd = vorrask.Dem.from_array(misaligned(heights), misaligned(g))
    assert np.array_equal(odd.height(misaligned(lon), lat), dem.height(lon, lat))
    on = model.localization(misaligned(col), misaligned(row), dem=odd)
    assert all(np.array_equal(a, b, equal_nan=True)
               for a, b in zip(on, model.localization(col, row, dem=dem)))
    with pytest.raises(ValueError, match="aligned"):
        model.projection(lon, lat, h, out=(misaligned(col), np.empty(101)))


def test_unknown_pixel_convention(model):
    with pytest.raises(ValueError, match="pixel"):
        model.projection(0.0, 0.0, 0.0, pixel="center")


def test_one_model_from_four_threads(model):
    lon, lat, h = ground_points(model, 200_000, seed=11)
    expected = model.projection(lon, lat, h)
    expected_back = model.localization(*expected, h)
    results, errors = [None] * 4, []
    start = threading.Barrier(4)

    def work(i):
        try:
            start.wait()
            for _ in range(3):
                p = model.projection(lon, lat, h)
                q = model.localization(*p, h)
            results[i] = (p, q)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for p, q in results:
        assert all(np.array_equal(a, b) for a, b in zip(p, expected))
        assert all(np.array_equal(a, b) for a, b in zip(q, expected_back))


def test_results_do_not_depend_on_the_thread_count(model):
    lon, lat, h = ground_points(model, 10_001, seed=9)
    default = vorrask.thread_count()
    try:
        vorrask.set_thread_count(1)
        one = model.projection(lon, lat, h) + model.localization(lon * 0 + 5000, 7000, h)
        vorrask.set_thread_count(3)
        three = model.projection(lon, lat, h) + model.localization(lon * 0 + 5000, 7000, h)
    finally:
        vorrask.set_thread_count(None)
    assert vorrask.thread_count() == default
    assert all(np.array_equal(a, b) for a, b in zip(one, three))
