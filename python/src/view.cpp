// View angles, stereo angles, footprints and window models on arrays: the
// library's geometry (vorrask/view.hpp, footprint.hpp, crop.hpp), the work
// without the GIL.
#include <algorithm>

#include "bindings.h"
#include "vorrask/crop.hpp"
#include "vorrask/footprint.hpp"
#include "vorrask/view.hpp"

namespace vorrask_py {

namespace {

// The length of lon sets n, and the other inputs and both outputs must match it. The caller
// allocates zenith and azimuth, which are filled in place.
void view_angles(const Model& m, const Doubles& lon, const Doubles& lat, const Doubles& h,
                 Doubles& zenith, Doubles& azimuth) {
    const py::ssize_t n = lon.size();
    for (const Doubles* a : {&lon, &lat, &h}) require_length(*a, n, "arrays");
    for (const Doubles* a : {&zenith, &azimuth}) require_length(*a, n, "outputs");
    const double *x = lon.data(), *y = lat.data(), *z = h.data();
    double *zen = zenith.mutable_data(), *az = azimuth.mutable_data();
    py::gil_scoped_release unlocked;
    vorrask::view_angles(m.rpc(), static_cast<std::size_t>(n), x, y, z, zen, az);
}

// Both models are evaluated at the same ground points, so one set of coordinates and one n serve
// the two, with one angle per point.
void angle_between_views(const Model& a, const Model& b, const Doubles& lon, const Doubles& lat,
                         const Doubles& h, Doubles& angle) {
    const py::ssize_t n = lon.size();
    for (const Doubles* v : {&lon, &lat, &h}) require_length(*v, n, "arrays");
    require_length(angle, n, "angle");
    const double *x = lon.data(), *y = lat.data(), *z = h.data();
    double* out = angle.mutable_data();
    py::gil_scoped_release unlocked;
    vorrask::angle_between_views(a.rpc(), b.rpc(), static_cast<std::size_t>(n), x, y, z, out);
}

// The ring as two arrays, the rays that missed the DEM, whether the ground
// box cut it.
py::tuple footprint(const Model& m, double h, const py::object& dem, int intervals) {
    vorrask::FootprintOptions options;
    options.h = h;
    options.intervals_per_side = intervals;
    // A borrowed pointer: the Python argument keeps the DEM alive until the call returns, so no
    // shared reference is taken. With None the default stays in options.dem.
    if (!dem.is_none()) options.dem = dem.cast<const Dem&>().p.get();
    vorrask::Footprint f;
    {
        // The footprint is declared outside this block so that it outlasts the release; the numpy
        // arrays are created after it, as that needs the GIL.
        py::gil_scoped_release unlocked;
        f = vorrask::footprint(*m.p, options);
    }
    const auto n = static_cast<py::ssize_t>(f.lon.size());
    // Both arrays take their size from f.lon, so the copy of f.lat relies on the two vectors being
    // equally long.
    Doubles lon(n), lat(n);
    std::copy(f.lon.begin(), f.lon.end(), lon.mutable_data());
    std::copy(f.lat.begin(), f.lat.end(), lat.mutable_data());
    return py::make_tuple(lon, lat, f.off_terrain, f.clipped);
}

// The result is a new model and m is left as it was. Like the two box functions below, this runs
// with the GIL held.
Model crop(const Model& m, double col0, double row0, double width, double height) {
    return make_model(vorrask::crop(*m.p, col0, row0, width, height));
}

// The order is a corner and then the opposite corner: first column, first row, last column, last
// row.
py::tuple image_box(const Model& m) {
    const vorrask::ImageDomain b = vorrask::image_box(*m.p);
    return py::make_tuple(b.first_col, b.first_row, b.last_col, b.last_row);
}

// Unlike image_box, the values come in pairs per axis, minimum then maximum, for longitude,
// latitude and height.
py::tuple validity_box(const Model& m) {
    const vorrask::GroundDomain g = vorrask::validity_box(*m.p);
    return py::make_tuple(g.min_lon, g.max_lon, g.min_lat, g.max_lat, g.min_h, g.max_h);
}

}  // namespace

void bind_view(py::module_& mod) {
    // Inputs may be converted to the expected array type, but the outputs may not, since results
    // written to a converted copy would never reach the caller.
    mod.def("view_angles", &view_angles, py::arg("model"), py::arg("lon"), py::arg("lat"),
            py::arg("h"), py::arg("zenith").noconvert(), py::arg("azimuth").noconvert());
    mod.def("angle_between_views", &angle_between_views, py::arg("a"), py::arg("b"),
            py::arg("lon"), py::arg("lat"), py::arg("h"), py::arg("angle").noconvert());
    mod.def("footprint", &footprint, py::arg("model"), py::arg("h"), py::arg("dem"),
            py::arg("intervals"));
    mod.def("crop", &crop, py::arg("model"), py::arg("col0"), py::arg("row0"), py::arg("width"),
            py::arg("height"));
    mod.def("image_box", &image_box);
    mod.def("validity_box", &validity_box);
}

}  // namespace vorrask_py
