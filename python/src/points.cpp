// Projection, localisation and forward intersection of arrays of points.
// The arrays arrive flat and checked by the Python layer (vorrask/__init__.py
// does the broadcasting); the work runs without the GIL.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bindings.h"
#include "vorrask/batch.hpp"
#include "vorrask/threads.hpp"

namespace vorrask_py {

namespace {

// A point with no answer is NaN in both outputs, never an infinity: where
// the library gives a non-finite value (an infinity, or NaN of either sign)
// in either output, both become the positive quiet NaN; finite results keep
// their bits. The pass runs on the library's threads, since alone it would
// take about as long as a projection on eight of them.
void no_answer_is_nan(std::size_t n, double* a, double* b) {
    constexpr std::size_t kPerThread = 1 << 16;
    const int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(vorrask::thread_count()),
                              n / kPerThread + 1));
    const auto count = static_cast<std::ptrdiff_t>(n);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const double x = a[i], y = b[i];
        // x - x is 0 exactly for finite x (a branch-free test that vectorises).
        const bool answered = (x - x == 0) & (y - y == 0);
        a[i] = answered ? x : NAN;
        b[i] = answered ? y : NAN;
    }
}

void project(const Model& m, const Doubles& lon, const Doubles& lat, const Doubles& h,
             double pixel_offset, Doubles& col, Doubles& row) {
    const py::ssize_t n = lon.size();
    for (auto* a : {&lon, &lat, &h}) require_length(*a, n, "ground coordinates");
    require_length(col, n, "col");
    require_length(row, n, "row");
    const double *x = lon.data(), *y = lat.data(), *z = h.data();
    double *s = col.mutable_data(), *l = row.mutable_data();
    py::gil_scoped_release unlocked;
    vorrask::project(m.rpc(), static_cast<std::size_t>(n), x, y, z, s, l);
    if (pixel_offset != 0)
        for (py::ssize_t i = 0; i < n; ++i) s[i] += pixel_offset, l[i] += pixel_offset;
    no_answer_is_nan(static_cast<std::size_t>(n), s, l);
}

void locate(const Model& m, const Doubles& col, const Doubles& row, const Doubles& h,
            double pixel_offset, Doubles& lon, Doubles& lat) {
    const py::ssize_t n = col.size();
    for (auto* a : {&col, &row, &h}) require_length(*a, n, "image coordinates");
    require_length(lon, n, "lon");
    require_length(lat, n, "lat");
    const double *s = col.data(), *l = row.data(), *z = h.data();
    double *x = lon.mutable_data(), *y = lat.mutable_data();
    py::gil_scoped_release unlocked;
    std::vector<double> ss, ll;
    s = image_coordinates(s, static_cast<std::size_t>(n), pixel_offset, ss);
    l = image_coordinates(l, static_cast<std::size_t>(n), pixel_offset, ll);
    vorrask::locate(m.rpc(), static_cast<std::size_t>(n), s, l, z, x, y);
    no_answer_is_nan(static_cast<std::size_t>(n), x, y);
}

// Status of one intersected point.
constexpr std::int8_t kIntersected = 1, kRefused = 0, kTooFewImages = -1;

py::tuple intersect(const std::vector<Model>& models, const Doubles& cols, const Doubles& rows) {
    const py::ssize_t m = static_cast<py::ssize_t>(models.size());
    if (m < 2) throw py::value_error("models: expected at least two models");
    if (cols.ndim() != 2) throw py::value_error("cols: expected an array of shape (points, images)");
    const py::ssize_t n = cols.shape(0);
    require_shape(cols, n, m, "cols");
    require_shape(rows, n, m, "rows");
    Doubles lon(n), lat(n), h(n), sigma_h(n);
    py::array_t<std::int8_t> status(n);
    std::vector<_rpc_2> all;
    for (const Model& model : models) all.push_back(model.rpc());
    const double *c = cols.data(), *r = rows.data();
    double *x = lon.mutable_data(), *y = lat.mutable_data(), *z = h.mutable_data(),
           *sz = sigma_h.mutable_data();
    std::int8_t* st = status.mutable_data();
    {
        py::gil_scoped_release unlocked;
        // Points are independent: spread over the library's threads, each
        // with its own scratch records.
#pragma omp parallel num_threads(vorrask::thread_count())
        {
            CLASS_RFM rfm;
            std::vector<_rpc_2> images;
            std::vector<double> s, l;
#pragma omp for schedule(static)
            for (py::ssize_t i = 0; i < n; ++i) {
                images.clear(), s.clear(), l.clear();
                for (py::ssize_t j = 0; j < m; ++j) {
                    const double cj = c[i * m + j], rj = r[i * m + j];
                    if (std::isnan(cj) || std::isnan(rj)) continue;
                    images.push_back(all[static_cast<std::size_t>(j)]);
                    s.push_back(cj);
                    l.push_back(rj);
                }
                x[i] = y[i] = z[i] = sz[i] = NAN;
                if (images.size() < 2) {
                    st[i] = kTooFewImages;
                    continue;
                }
                // The intersection overwrites the measurements it is given.
                const int ok = rfm.SpaceIntersectionRMF(static_cast<int>(images.size()),
                                                        images.data(), s.data(), l.data(), &x[i],
                                                        &y[i], &z[i], &sz[i]);
                st[i] = ok ? kIntersected : kRefused;
                if (!(std::isfinite(x[i]) && std::isfinite(y[i]) && std::isfinite(z[i]))) {
                    x[i] = y[i] = z[i] = sz[i] = NAN;
                    st[i] = kRefused;
                }
            }
        }
    }
    return py::make_tuple(lon, lat, h, sigma_h, status);
}

// The legacy scalar calls, one point each: the reference of the batch paths.
py::tuple legacy_project(const Model& m, double lon, double lat, double h) {
    double s = 0, l = 0;
    CLASS_RFM().BackProjectionRMF(m.rpc(), &s, &l, lon, lat, h);
    return py::make_tuple(s, l);
}

py::tuple legacy_locate(const Model& m, double sample, double line, double h) {
    double lon = 0, lat = 0;
    CLASS_RFM().SingleRayIntersectionRMF(m.rpc(), sample, line, &lon, &lat, h);
    return py::make_tuple(lon, lat);
}

}  // namespace

void bind_points(py::module_& mod) {
    mod.def("project", &project, py::arg("model"), py::arg("lon"), py::arg("lat"), py::arg("h"),
            py::arg("pixel_offset"), py::arg("col").noconvert(), py::arg("row").noconvert());
    mod.def("locate", &locate, py::arg("model"), py::arg("col"), py::arg("row"), py::arg("h"),
            py::arg("pixel_offset"), py::arg("lon").noconvert(), py::arg("lat").noconvert());
    mod.def("intersect", &intersect, py::arg("models"), py::arg("cols"), py::arg("rows"));
    mod.attr("INTERSECTED") = kIntersected;
    mod.attr("REFUSED") = kRefused;
    mod.attr("TOO_FEW_IMAGES") = kTooFewImages;
    mod.def("legacy_project", &legacy_project);
    mod.def("legacy_locate", &legacy_locate);
}

}  // namespace vorrask_py
