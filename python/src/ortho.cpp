// Orthorectification (vorrask/ortho.hpp): options from keywords, the report
// as a dict, the work without the GIL (a progress callable takes it back for
// each call).
#include <string>

#include "bindings.h"
#include "vorrask/config.hpp"
#if VORRASK_HAVE_GDAL
#include "vorrask/ortho.hpp"
#endif

namespace vorrask_py {

namespace {

#if VORRASK_HAVE_GDAL
// Each keyword that arrives as None leaves its field of OrthoOptions at the default. All
// conversion from Python objects happens first, while the GIL is held; the long run then sees only
// C++ values, and the report is copied into a dict once the GIL is back.
py::dict orthorectify(const std::string& image, const std::string& output, const py::object& dem,
                      const py::object& height, const py::object& geoid_offset,
                      const py::object& rpc, const py::object& crs, const py::object& resolution,
                      const py::object& bounds, const std::string& resampling,
                      const py::object& occlusion, const py::object& nodata, bool overwrite,
                      bool cog, const py::object& progress) {
    vorrask::OrthoOptions o;
    if (!dem.is_none()) o.dem = dem.cast<std::string>();
    if (!height.is_none()) o.height = height.cast<double>();
    // The two tests are equal when both are given or both are None, and either case is refused.
    // With dem="a.tif" and height=None they are false and true, so the call goes on.
    if (dem.is_none() == height.is_none()) throw py::value_error("give one of dem= and height=");
    // The flag keeps "not given" apart from an offset of 0.0, which is a valid value. Bounds and
    // nodata below work the same way.
    if ((o.has_geoid_offset = !geoid_offset.is_none()))
        o.geoid_offset = geoid_offset.cast<double>();
    if (!rpc.is_none()) o.rpc = rpc.cast<std::string>();
    if (!crs.is_none()) o.crs = crs.cast<std::string>();
    if (!resolution.is_none()) {
        o.resolution = resolution.cast<double>();
        // Written as a negated comparison so that NaN is refused too: NaN > 0 is false, as it is
        // for 0 and -1.
        if (!(o.resolution > 0)) throw py::value_error("resolution: expected a positive number");
    }
    if ((o.has_bounds = !bounds.is_none())) {
        const auto b = bounds.cast<std::vector<double>>();
        if (b.size() != 4) throw py::value_error("bounds: expected (west, south, east, north)");
        o.west = b[0], o.south = b[1], o.east = b[2], o.north = b[3];
    }
    if (!vorrask::parse_resampling(resampling, &o.resampling))
        throw py::value_error("resampling=\"" + resampling +
                              "\": expected nearest, bilinear or cubic");
    // None skips the parser and keeps the default occlusion; the parser writes into the options
    // directly.
    if (!occlusion.is_none() &&
        !vorrask::parse_occlusion(occlusion.cast<std::string>(), &o.occlusion))
        throw py::value_error("occlusion: expected None, \"mask\" or \"fill\"");
    if ((o.has_nodata = !nodata.is_none())) o.nodata = nodata.cast<double>();
    o.overwrite = overwrite;
    o.cog = cog;
    if (!progress.is_none())
        o.progress = [progress](std::size_t done, std::size_t total) {
            // The library calls this while the GIL is released below, so it must be taken back
            // before any Python object is touched.
            py::gil_scoped_acquire locked;
            progress(done, total);
        };
    vorrask::OrthoReport r;
    {
        // The inner block ends the release before the dict is built, since creating Python objects
        // needs the GIL. The destructor also takes it back when orthorectify throws.
        py::gil_scoped_release unlocked;
        r = vorrask::orthorectify(image, output, o);
    }
    py::dict d;
    d["crs"] = r.crs;
    d["resolution"] = r.resolution;
    // Same order as the bounds argument, so a report's bounds can be passed to another call
    // unchanged.
    d["bounds"] = py::make_tuple(r.west, r.south, r.east, r.north);
    d["columns"] = r.columns;
    d["rows"] = r.rows;
    d["heights_note"] = r.heights_note;
    d["pixels"] = r.pixels;
    d["filled"] = r.filled;
    d["no_height"] = r.no_height;
    d["footprint_no_height"] = r.footprint_no_height;
    d["occluded"] = r.occluded;
    d["cells"] = r.cells;
    d["exact_cells"] = r.exact_cells;
    d["largest_bound"] = r.largest_bound;
    return d;
}
#endif

}  // namespace

void bind_ortho(py::module_& mod) {
#if VORRASK_HAVE_GDAL
    mod.def("orthorectify", &orthorectify, py::arg("image"), py::arg("output"), py::arg("dem"),
            py::arg("height"), py::arg("geoid_offset"), py::arg("rpc"), py::arg("crs"),
            py::arg("resolution"), py::arg("bounds"), py::arg("resampling"), py::arg("occlusion"),
            py::arg("nodata"), py::arg("overwrite"), py::arg("cog"), py::arg("progress"));
    mod.attr("HAVE_ORTHO") = true;
#else
    mod.attr("HAVE_ORTHO") = false;
#endif
}

}  // namespace vorrask_py
