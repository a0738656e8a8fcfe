// DEMs and image points located on them: one immutable vorrask::Dem shared
// by every copy, arrays in and out, the work without the GIL.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings.h"
#include "vorrask/terrain.hpp"
#ifdef VORRASK_PY_HAVE_GDAL
#include "vorrask/gdal_dem.hpp"
#endif

namespace vorrask_py {

namespace {

// The match is exact and case-sensitive: "Area" raises ValueError.
vorrask::PixelConvention convention(const std::string& name) {
    if (name == "area") return vorrask::PixelConvention::Area;
    if (name == "point") return vorrask::PixelConvention::Point;
    throw py::value_error("pixel=\"" + name + "\": expected \"area\" or \"point\"");
}

Dem grid_dem(const Doubles& heights, const Doubles& geotransform, const std::string& pixel,
             double nodata, double height_offset) {
    if (heights.ndim() != 2) throw py::value_error("heights: expected a 2-D array (rows, columns)");
    require_length(geotransform, 6, "geotransform");
    const py::ssize_t rows = heights.shape(0), columns = heights.shape(1);
    // The DEM gets its own copy of the rows * columns values, made before the GIL is released, so
    // later writes to the numpy array can't change a DEM that is meant to be immutable.
    std::vector<double> h(heights.data(), heights.data() + rows * columns);
    const vorrask::PixelConvention c = convention(pixel);
    py::gil_scoped_release unlocked;
    // The constructor takes columns before rows, the reverse of the array's shape: heights of
    // shape (3, 4) give columns 4, rows 3 and 12 values. The DEM is built before the GIL is taken
    // back, because the return value is made before the local is destroyed.
    return Dem{std::make_shared<const vorrask::GridDem>(static_cast<int>(columns),
                                                        static_cast<int>(rows), std::move(h),
                                                        geotransform.data(), c, nodata,
                                                        height_offset)};
}

// The function is bound in every build. Without GDAL it raises the module's Error, with the path
// in the message, so callers meet a catchable exception and not a missing attribute.
Dem open_dem(const std::string& path, int band, const py::object& geoid_offset,
             const py::object& window) {
#ifdef VORRASK_PY_HAVE_GDAL
    vorrask::GdalDemOptions options;
    options.band = band;
    if ((options.has_geoid_offset = !geoid_offset.is_none()))
        options.geoid_offset = geoid_offset.cast<double>();
    if ((options.has_window = !window.is_none())) {
        auto w = window.cast<std::vector<double>>();
        if (w.size() != 4)
            throw py::value_error("window: expected (min_lon, max_lon, min_lat, max_lat)");
        // The order is that of the extent property, both longitudes and then both latitudes, not
        // the west, south, east, north of orthorectify's bounds.
        options.window = {w[0], w[1], w[2], w[3]};
    }
    py::gil_scoped_release unlocked;
    return Dem{std::shared_ptr<const vorrask::Dem>(vorrask::GdalDem::open(path, options))};
#else
    (void)band, (void)geoid_offset, (void)window;
    throw vorrask::Error(path + ": reading DEM files needs the GDAL component, which this "
                         "build lacks");
#endif
}

void heights(const Dem& dem, const Doubles& lon, const Doubles& lat, Doubles& h) {
    const py::ssize_t n = lon.size();
    require_length(lon, n, "lon");
    require_length(lat, n, "lat");
    require_length(h, n, "h");
    const double *x = lon.data(), *y = lat.data();
    double* z = h.mutable_data();
    py::gil_scoped_release unlocked;
    // One virtual-style lookup per point in a plain serial loop; only the h of each answer is
    // kept.
    for (py::ssize_t i = 0; i < n; ++i) z[i] = dem.p->height(x[i], y[i]).h;
}

// The results go into four arrays the caller has allocated, all of the length of col. Every length
// is checked before the GIL is released, since the library gets bare pointers and one shared
// count.
void locate(const Model& m, const Dem& dem, const Doubles& col, const Doubles& row,
            double pixel_offset, Doubles& lon, Doubles& lat, Doubles& h,
            py::array_t<std::uint8_t>& status) {
    const py::ssize_t n = col.size();
    for (auto* a : {&col, &row}) require_length(*a, n, "image coordinates");
    for (auto* a : {&lon, &lat, &h}) require_length(*a, n, "outputs");
    if (status.ndim() != 1 || status.shape(0) != n)
        throw py::value_error("status: expected a 1-D array of " + std::to_string(n));
    // The cast below lets the library write its enum straight into the uint8 array; a wider enum
    // would run past the end of that buffer.
    static_assert(sizeof(vorrask::LocateStatus) == 1, "status is one byte");
    const double *s = col.data(), *l = row.data();
    double *x = lon.mutable_data(), *y = lat.mutable_data(), *z = h.mutable_data();
    auto* st = reinterpret_cast<vorrask::LocateStatus*>(status.mutable_data());
    py::gil_scoped_release unlocked;
    // These must outlive the locate_on_dem call, because the pointers returned by
    // image_coordinates may point into them.
    std::vector<double> ss, ll;
    s = image_coordinates(s, static_cast<std::size_t>(n), pixel_offset, ss);
    l = image_coordinates(l, static_cast<std::size_t>(n), pixel_offset, ll);
    vorrask::locate_on_dem(m.rpc(), *dem.p, static_cast<std::size_t>(n), s, l, x, y, z, st);
}

}  // namespace

void bind_terrain(py::module_& mod) {
    py::class_<Dem>(mod, "Dem", "One immutable DEM (see vorrask.Dem).")
        .def_static("grid", &grid_dem, py::arg("heights"), py::arg("geotransform"),
                    py::arg("pixel"), py::arg("nodata"), py::arg("height_offset"))
        .def_static("open", &open_dem, py::arg("path"), py::arg("band"),
                    py::arg("geoid_offset"), py::arg("window"))
        .def_property_readonly("columns", [](const Dem& d) { return d.p->columns(); })
        .def_property_readonly("rows", [](const Dem& d) { return d.p->rows(); })
        .def_property_readonly("pixel", [](const Dem& d) {
            // The inverse of convention(), so the string read here can be passed back to grid.
            return d.p->convention() == vorrask::PixelConvention::Area ? "area" : "point";
        })
        .def_property_readonly("extent", [](const Dem& d) {
            const vorrask::GeoExtent e = d.p->extent();
            return py::make_tuple(e.min_lon, e.max_lon, e.min_lat, e.max_lat);
        })
        .def_property_readonly("heights_note", [](const Dem& d) { return d.p->heights_note(); })
        .def("heights", &heights);
    // The outputs are noconvert because a converted argument would be a temporary copy: the
    // results would go into it and the caller's array would stay unchanged. An array of the wrong
    // type is refused instead.
    mod.def("locate_on_dem", &locate, py::arg("model"), py::arg("dem"), py::arg("col"),
            py::arg("row"), py::arg("pixel_offset"), py::arg("lon").noconvert(),
            py::arg("lat").noconvert(), py::arg("h").noconvert(), py::arg("status").noconvert());
    py::list names;
    // The position in the list is the status byte, so names[status[i]] reads a result. The loop
    // ends at NoCrossing, so that enumerator has to stay the last one and the values have to run
    // from 0 without gaps.
    for (int s = 0; s <= static_cast<int>(vorrask::LocateStatus::NoCrossing); ++s)
        names.append(vorrask::status_name(static_cast<vorrask::LocateStatus>(s)));
    mod.attr("LOCATE_STATUS_NAMES") = names;
}

}  // namespace vorrask_py
