// Projection and localisation of arrays of points.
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
        std::min<std::size_t>(static_cast<std::size_t>(vorrask::thread_count_now()),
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
    mod.def("legacy_project", &legacy_project);
    mod.def("legacy_locate", &legacy_locate);
}

}  // namespace vorrask_py
