// Blocks as arrays: the library's block file reader, its adjustment and its
// forward intersection, with the measurements dense (points as rows, images
// as columns, NaN where a point is not measured) or as lists, one entry per
// measurement (block_measurements.h). The rules are the library's; this
// file only turns arrays into blocks and back.
#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "block_measurements.h"
#include "vorrask/block.hpp"
#include "vorrask/block_checks.hpp"
#include "vorrask/block_report.hpp"
#include "vorrask/correction.hpp"

namespace vorrask_py {

namespace {

// Status of one intersected point (vorrask::IntersectionStatus).
constexpr std::int8_t kIntersected = 1, kRefused = 0, kTooFewImages = -1;
// intersect casts the library's status straight to int8 and bind_block publishes these constants
// to Python, so a renumbered enum has to stop the build here rather than give Python wrong
// meanings.
static_assert(static_cast<std::int8_t>(vorrask::IntersectionStatus::Intersected) == kIntersected &&
                  static_cast<std::int8_t>(vorrask::IntersectionStatus::Refused) == kRefused &&
                  static_cast<std::int8_t>(vorrask::IntersectionStatus::TooFewImages) == kTooFewImages,
              "the Python statuses are the library's");

// The models as the block's images, in the caller's order.
void add_images(vorrask::Block& block, const std::vector<Model>& models) {
    // A model's position becomes its image index, and so the column or list value that
    // measurements name it by. Results for image j can then be read back beside models[j], as
    // adjust does.
    for (std::size_t j = 0; j < models.size(); ++j) {
        vorrask::BlockImage im;
        im.index = static_cast<std::int32_t>(j);
        im.model = *models[j].p;
        block.images.push_back(std::move(im));
    }
}

using Indices = py::array_t<std::int64_t, py::array::c_style>;

// The block's measurements from the dense arrays (where `measured`) or,
// with `lists`, from the lists (every entry a measurement), for n points.
MeasurementPlaces add_measurements(vorrask::Block& block, py::ssize_t n, bool lists,
                                   const Doubles& sample, const Doubles& line,
                                   const Indices& point, const Indices& image,
                                   bool (*measured)(double, double), const std::string& name) {
    const py::ssize_t m = static_cast<py::ssize_t>(block.images.size());
    const auto un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
    if (!lists) {
        require_shape(sample, n, m, "sample");
        require_shape(line, n, m, "line");
        // The GIL is dropped after the shape checks, and the work from here reads plain buffers.
        // The caller's references to the arrays keep these buffers alive, and the lock is taken
        // again when the scope ends, also on an exception.
        py::gil_scoped_release unlocked;
        return measurements_from_rows(block, un, um, sample.data(), line.data(), measured);
    }
    // Lengths are checked by the Python layer; held here too, as the lists
    // are read by index.
    const py::ssize_t q = sample.size();
    // size() counts elements over all dimensions, so a (2, 3) array would match a list of 6; the
    // ndim tests rule that out.
    if (sample.ndim() != 1 || line.ndim() != 1 || point.ndim() != 1 || image.ndim() != 1 ||
        line.size() != q || point.size() != q || image.size() != q)
        throw py::value_error(name + ": expected 1-D point, image, sample and line of one length");
    MeasurementLists l;
    l.point = point.data(), l.image = image.data(), l.sample = sample.data(), l.line = line.data();
    l.count = static_cast<std::size_t>(q);
    py::gil_scoped_release unlocked;
    return measurements_from_lists(block, un, um, l, name);
}

// The two tests part on infinity: a pair (inf, 5) is a measurement to not_nan, which intersect
// passes, and an empty cell to finite, which adjust passes. They matter for dense arrays; with
// lists, add_measurements does not use them.
bool not_nan(double s, double l) { return !std::isnan(s) && !std::isnan(l); }
bool finite(double s, double l) { return std::isfinite(s) && std::isfinite(l); }

// Builds a block of bare points, lets the library intersect them and copies the answers into five
// arrays with one entry per point. With dense arrays n is taken from the rows and the argument is
// ignored; with lists it is the point count, as points without an entry cannot be seen from the
// lists.
py::tuple intersect(const std::vector<Model>& models, const Doubles& sample, const Doubles& line,
                    const Indices& point, const Indices& image, py::ssize_t n, bool lists,
                    const std::vector<std::string>& ids) {
    const py::ssize_t m = static_cast<py::ssize_t>(models.size());
    if (m < 2) throw py::value_error("models: expected at least two models");
    if (!lists && sample.ndim() != 2)
        throw py::value_error("cols: expected an array of shape (points, images)");
    if (!lists) n = sample.shape(0);
    vorrask::Block block;
    add_images(block, models);
    block.points.resize(static_cast<std::size_t>(n));
    // Ids are optional: the loop ends at the shorter of the two, so missing ids leave points with
    // their default id and surplus ones are ignored.
    if (lists)
        for (std::size_t k = 0; k < ids.size() && k < block.points.size(); ++k)
            block.points[k].id = ids[k];
    add_measurements(block, n, lists, sample, line, point, image, not_nan, "measurements");
    Doubles lon(n), lat(n), h(n), sigma_h(n);
    py::array_t<std::int8_t> status(n);
    // The raw pointers are taken while the GIL is held; the loop below runs without it and so
    // writes to the arrays' memory without touching the Python objects.
    double *x = lon.mutable_data(), *y = lat.mutable_data(), *z = h.mutable_data(),
           *sz = sigma_h.mutable_data();
    std::int8_t* st = status.mutable_data();
    {
        py::gil_scoped_release unlocked;
        // Every entry of the lists is a measurement: held to the block's
        // rules, as a block file's rows are.
        if (lists) vorrask::check_measurements(block);
        const std::vector<vorrask::PointIntersection> found = vorrask::intersect_points(block);
        for (py::ssize_t k = 0; k < n; ++k) {
            const vorrask::PointIntersection& p = found[static_cast<std::size_t>(k)];
            x[k] = p.lon, y[k] = p.lat, z[k] = p.h, sz[k] = p.sigma_h;
            st[k] = static_cast<std::int8_t>(p.status);
        }
    }
    return py::make_tuple(lon, lat, h, sigma_h, status);
}

// The block file's points as columns: ids, kinds, coordinates and sigmas
// (NaN where not given), the lines they were read from, the measurements
// (sample and line of shape (points, images); with `lists` point, image,
// sample and line, one entry per measurement in the block's order), and the
// file each image row names (None where none does).
py::dict read_block(const std::string& path, py::ssize_t images, bool lists) {
    // Reads in two phases: parsing runs without the GIL on C++ data, then the block is turned into
    // Python objects with the GIL held again. A dense result costs n * m cells per array, while
    // the lists grow with the measurements.
    vorrask::Block block;
    {
        py::gil_scoped_release unlocked;
        // Streamed from the file, as the command reads it: a block file of
        // millions of measurements is never held as text.
        std::ifstream in(path, std::ios::binary);
        if (!in) throw vorrask::Error(path + ": cannot be opened");
        block = vorrask::read_block(in, path, true);
    }
    // Starting at -1 makes an empty block come out with 0 images. Both loops are needed, as an
    // image may have a row without a measurement or measurements without a row; a highest index of
    // 4 gives m = 5.
    std::int32_t highest = -1;
    for (const vorrask::BlockMeasurement& bm : block.measurements) highest = std::max(highest, bm.image);
    for (const vorrask::BlockImage& im : block.images) highest = std::max(highest, im.index);
    const py::ssize_t m = images >= 0 ? images : highest + 1;
    // A given count has to cover the indices before places are computed: with 3 columns, image 4
    // of point 0 would get place 0 * 3 + 4 = 4, which is point 1, image 1.
    if (images >= 0) vorrask::check_image_indices(block, static_cast<std::size_t>(images));
    const py::ssize_t n = static_cast<py::ssize_t>(block.points.size());
    py::list ids, kinds;
    Doubles values[6] = {Doubles(n), Doubles(n), Doubles(n), Doubles(n), Doubles(n), Doubles(n)};
    py::array_t<std::int64_t> lines(n);
    for (py::ssize_t k = 0; k < n; ++k) {
        const vorrask::BlockPoint& p = block.points[static_cast<std::size_t>(k)];
        ids.append(p.id);
        kinds.append(vorrask::kind_name(p.kind));
        // The order is that of keys below, and the i < 3 test depends on it: coordinates come
        // first, sigmas after. A missing group becomes NaN in its three columns, whatever numbers
        // the point holds.
        const double v[6] = {p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h};
        for (int i = 0; i < 6; ++i)
            values[i].mutable_data()[k] = (i < 3 ? p.has_coords : p.has_sigmas) ? v[i] : NAN;
        lines.mutable_data()[k] = p.source_line;
    }
    py::dict out;
    out["id"] = ids, out["kind"] = kinds;
    const char* const keys[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"};
    for (int i = 0; i < 6; ++i) out[keys[i]] = values[i];
    out["source_line"] = lines;
    // Each measurement's place: its row and image column, or its entry.
    MeasurementPlaces places;
    // place[q] is the flat position of measurement q in the output. Both branches push in point
    // order, in step with the block's storage, where point_start[k] to point_start[k + 1] bounds
    // point k's run. In the dense case with m = 3, point 1 in image 2 gets 1 * 3 + 2 = 5; in the
    // lists the place is q itself.
    if (lists) {
        const py::ssize_t q = static_cast<py::ssize_t>(block.measurements.size());
        places.shape = {q};
        py::array_t<std::int64_t> point(q);
        py::array_t<std::int32_t> image(q);
        for (py::ssize_t k = 0; k < n; ++k)
            for (std::size_t i = block.point_start[static_cast<std::size_t>(k)];
                 i < block.point_start[static_cast<std::size_t>(k) + 1]; ++i) {
                point.mutable_data()[i] = k;
                image.mutable_data()[i] = block.measurements[i].image;
                places.place.push_back(i);
            }
        out["point"] = point, out["image"] = image;
    } else {
        places.shape = {n, m};
        const auto columns = static_cast<std::size_t>(m);
        for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
            for (const vorrask::BlockMeasurement& bm : block.measurements_of(k))
                places.place.push_back(k * columns + static_cast<std::size_t>(bm.image));
    }
    out["sample"] = measurement_array<double>(places, NAN, [&](std::size_t q) {
        return block.measurements[q].sample;
    });
    out["line"] = measurement_array<double>(places, NAN, [&](std::size_t q) {
        return block.measurements[q].line;
    });
    if (!block.images.empty()) {
        py::list files;
        // The list is filled with None first because assigning by index needs an existing slot. An
        // image row with an index of m or more is passed over, and of the path just the file name
        // is handed on.
        for (py::ssize_t j = 0; j < m; ++j) files.append(py::none());
        for (const vorrask::BlockImage& im : block.images)
            if (im.index < m)
                files[static_cast<std::size_t>(im.index)] =
                    std::filesystem::path(im.file).filename().string();
        out["files"] = files;
    }
    return out;
}

// Copies the arrays into a block, has the library adjust it and returns the corrected models with
// a dict of results. Images go in before measurements, which need their count, and the places from
// add_measurements are kept to the end, since they carry per-measurement results back to the
// caller's layout.
py::tuple adjust(const std::vector<Model>& models, const py::array_t<std::int8_t>& kind,
                 const std::vector<std::string>& ids, const Doubles& lat, const Doubles& lon,
                 const Doubles& h, const Doubles& sigma_lat, const Doubles& sigma_lon,
                 const Doubles& sigma_h, const Doubles& sample, const Doubles& line,
                 const Indices& point, const Indices& image, bool lists,
                 const std::string& source, const py::array_t<std::int64_t>& source_line,
                 bool affine, bool floating, double expected_noise_px, bool priors,
                 const std::array<double, 6>& prior_sigma, double virtual_control,
                 const std::vector<std::int32_t>& fixed, const py::object& dem, double dem_sigma,
                 bool robust, int max_iterations, double factor_memory_mb) {
    const py::ssize_t m = static_cast<py::ssize_t>(models.size());
    const py::ssize_t n = kind.size();
    if (kind.ndim() != 1 || n < 1) throw py::value_error("kind: expected a 1-D array of points");
    if (static_cast<py::ssize_t>(ids.size()) != n)
        throw py::value_error("ids: expected " + std::to_string(n) + " ids");
    // The point loop reads these six through raw pointers without bounds checks, so each must be
    // known to hold n values first.
    for (auto* a : {&lat, &lon, &h, &sigma_lat, &sigma_lon, &sigma_h})
        require_length(*a, n, "point coordinates and sigmas");
    // Any other length, such as an empty array, means no line numbers, and the points then get 0.
    const bool lines_given = source_line.size() == n;

    vorrask::Block block;
    block.source = source;
    add_images(block, models);
    block.points.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t k = 0; k < n; ++k) {
        vorrask::BlockPoint p;
        p.id = ids[static_cast<std::size_t>(k)];
        // kind holds 0, 1 or 2 (checked by the Python layer).
        p.kind = static_cast<vorrask::PointKind>(kind.data()[k]);
        p.lat = lat.data()[k], p.lon = lon.data()[k], p.h = h.data()[k];
        // NaN is a value not given, as an empty field of the block file.
        p.has_coords = !std::isnan(p.lat) || !std::isnan(p.lon) || !std::isnan(p.h);
        p.sigma_lat = sigma_lat.data()[k], p.sigma_lon = sigma_lon.data()[k];
        p.sigma_h = sigma_h.data()[k];
        p.has_sigmas = !std::isnan(p.sigma_lat) || !std::isnan(p.sigma_lon) || !std::isnan(p.sigma_h);
        // The flag is set by one given value of the three, so zeros replace the NaNs just where
        // all are missing. With lat 30, lon 110 and h NaN, has_coords is true and h stays NaN in
        // the block.
        if (!p.has_coords) p.lat = p.lon = p.h = 0;
        if (!p.has_sigmas) p.sigma_lat = p.sigma_lon = p.sigma_h = 0;
        p.source_line = lines_given ? static_cast<long>(source_line.data()[k]) : 0;
        block.points.push_back(std::move(p));
    }
    // Dense: a point is measured where both are finite. Lists: every entry
    // is a measurement, held to the library's rules by its adjustment.
    const MeasurementPlaces places =
        add_measurements(block, n, lists, sample, line, point, image, finite, "points");
    vorrask::BlockAdjustOptions options;
    options.model = affine ? vorrask::CorrectionModel::Affine : vorrask::CorrectionModel::Shift;
    options.floating = floating;
    options.priors = priors;
    options.prior_sigma = prior_sigma;
    options.virtual_control_px = virtual_control;
    options.fixed_images = fixed;
    std::shared_ptr<const vorrask::Dem> height_dem;  // kept alive over the call
    // The cast touches a Python object and so comes before the GIL is released. The options take a
    // bare pointer, null for None; the local shared_ptr owns a share, so the DEM outlives the call
    // even if Python drops it.
    if (!dem.is_none()) height_dem = dem.cast<Dem>().p;
    options.height_dem = height_dem.get();
    options.height_sigma_m = dem_sigma;
    options.robust = robust;
    options.max_iterations = max_iterations;
    options.factor_memory_mb = factor_memory_mb;
    vorrask::weigh_by_noise(options, expected_noise_px);
    vorrask::BlockAdjustment result;
    {
        py::gil_scoped_release unlocked;
        result = vorrask::adjust(block, options);
    }

    py::list corrected;
    for (py::ssize_t j = 0; j < m; ++j) {
        // The model is copied because the caller's record is const and shared. Just the rpc is
        // replaced, so the rest of the model carries over, and the list keeps the order of models.
        vorrask::RpcModel r = *models[static_cast<std::size_t>(j)].p;
        r.rpc = result.images[static_cast<std::size_t>(j)].corrected;
        corrected.append(make_model(std::move(r)));
    }
    Doubles o[6] = {Doubles(n), Doubles(n), Doubles(n), Doubles(n), Doubles(n), Doubles(n)};
    py::array_t<bool> gross(n);
    for (py::ssize_t k = 0; k < n; ++k) {
        const vorrask::AdjustedPoint& p = result.points[static_cast<std::size_t>(k)];
        const double v[6] = {p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h};
        for (int i = 0; i < 6; ++i) o[i].mutable_data()[k] = v[i];
        gross.mutable_data()[k] = p.gross_error;
    }
    py::dict out;
    const char* const keys[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"};
    for (int i = 0; i < 6; ++i) out[keys[i]] = o[i];
    out["gross_error"] = gross;
    out["sigma0"] = result.sigma0;
    // Row j holds image j's six values, written row by row: image 2, parameter 1 lands at 2 * 6 +
    // 1 = 13.
    Doubles correction_sigma({m, py::ssize_t(6)});
    for (py::ssize_t j = 0; j < m; ++j)
        for (int k = 0; k < 6; ++k)
            correction_sigma.mutable_data()[j * 6 + k] =
                result.images[static_cast<std::size_t>(j)].correction_sigma[static_cast<std::size_t>(k)];
    out["correction_sigma"] = correction_sigma;
    Doubles prior({m, py::ssize_t(6)});
    for (py::ssize_t j = 0; j < m; ++j)
        for (int k = 0; k < 6; ++k)
            prior.mutable_data()[j * 6 + k] =
                result.images[static_cast<std::size_t>(j)].prior_sigma[static_cast<std::size_t>(k)];
    out["prior_sigma"] = prior;
    // The flags of the robust reweighting and the residuals (measured
    // minus predicted) as the measurements came: (points, images), NaN and
    // false where a point is not measured, or one per entry of the lists.
    out["flagged"] = measurement_array<bool>(places, false, [&](std::size_t q) {
        // The flag vector may be empty; testing that first avoids indexing it, and the
        // measurements then read as not flagged.
        return !result.measurement_flagged.empty() && result.measurement_flagged[q] != 0;
    });
    out["flagged_count"] = result.flagged_measurements;
    out["engine"] = result.engine == vorrask::AdjustEngine::Sparse ? "sparse" : "dense";
    out["anchored"] = result.anchored;
    out["iterations"] = result.iterations;
    out["last_correction_change_px"] = result.last_correction_change_px;
    out["last_point_change_m"] = result.last_point_change_m;
    out["height_priors"] = result.height_priors;
    // q counts measurements in block order, the order of the places, so residual q goes to the
    // cell or entry its measurement came from.
    out["residual_sample"] = measurement_array<double>(places, NAN, [&](std::size_t q) {
        return result.residuals[q].sample;
    });
    out["residual_line"] = measurement_array<double>(places, NAN, [&](std::size_t q) {
        return result.residuals[q].line;
    });
    Doubles rms_before(m), rms_after(m);
    for (py::ssize_t j = 0; j < m; ++j) {
        rms_before.mutable_data()[j] = result.images[static_cast<std::size_t>(j)].rms_before;
        rms_after.mutable_data()[j] = result.images[static_cast<std::size_t>(j)].rms_after;
    }
    out["rms_before"] = rms_before, out["rms_after"] = rms_after;
    vorrask::AdjustmentReportOptions report;
    report.expected_noise_px = expected_noise_px;
    out["report"] = vorrask::adjustment_report_json(block, result, report);
    return py::make_tuple(corrected, out);
}

}  // namespace

void bind_block(py::module_& mod) {
    using vorrask::CorrectionModel;
    py::dict models;
    // The first entry spells out the pair type, which lets the compiler deduce the list and the
    // second entry use bare braces. Parameter and measurement counts are asked of the library, so
    // Python need not repeat them.
    for (auto [name, model] : {std::pair<const char*, CorrectionModel>{"shift", CorrectionModel::Shift},
                               {"affine", CorrectionModel::Affine}})
        models[name] = py::make_tuple(model == CorrectionModel::Affine,
                                      vorrask::correction_parameters(model),
                                      vorrask::least_measurements(model));
    mod.attr("CORRECTION_MODELS") = models;  // name: (affine, parameters, least measurements)
    py::tuple keys(static_cast<std::size_t>(vorrask::ImageCorrection::kCount));
    for (int k = 0; k < vorrask::ImageCorrection::kCount; ++k)
        keys[static_cast<std::size_t>(k)] = vorrask::ImageCorrection::kNames[k];
    mod.attr("CORRECTION_KEYS") = keys;
    mod.def("read_block", &read_block, py::arg("path"), py::arg("images"), py::arg("lists"));
    // pybind11 pairs these names with the C++ parameters by position alone. Many neighbours share
    // a type, so swapping lat and lon on one side would still compile and exchange the values of
    // keyword callers. No defaults are given, so a caller must pass all arguments.
    mod.def("adjust", &adjust, py::arg("models"), py::arg("kind"), py::arg("ids"), py::arg("lat"),
            py::arg("lon"), py::arg("h"), py::arg("sigma_lat"), py::arg("sigma_lon"),
            py::arg("sigma_h"), py::arg("sample"), py::arg("line"), py::arg("point"),
            py::arg("image"), py::arg("lists"), py::arg("source"),
            py::arg("source_line"), py::arg("affine"), py::arg("floating"),
            py::arg("expected_noise_px"), py::arg("priors"), py::arg("prior_sigma"),
            py::arg("virtual_control"), py::arg("fixed"), py::arg("dem"), py::arg("dem_sigma"),
            py::arg("robust"), py::arg("max_iterations"), py::arg("factor_memory_mb"));
    // points is the Python name of parameter n, which counts only when lists is true.
    mod.def("intersect", &intersect, py::arg("models"), py::arg("sample"), py::arg("line"),
            py::arg("point"), py::arg("image"), py::arg("points"), py::arg("lists"),
            py::arg("ids"));
    mod.attr("INTERSECTED") = kIntersected;
    mod.attr("REFUSED") = kRefused;
    mod.attr("TOO_FEW_IMAGES") = kTooFewImages;
}

}  // namespace vorrask_py
