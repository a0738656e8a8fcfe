// Blocks as arrays: the library's block file reader, its adjustment and its
// forward intersection, with points as rows and images as columns (NaN
// where a point is not measured). The rules are the library's; this file
// only turns arrays into blocks and back.
#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "vorrask/block.hpp"
#include "vorrask/block_report.hpp"
#include "vorrask/correction.hpp"

namespace vorrask_py {

namespace {

// Status of one intersected point (vorrask::IntersectionStatus).
constexpr std::int8_t kIntersected = 1, kRefused = 0, kTooFewImages = -1;
static_assert(static_cast<std::int8_t>(vorrask::IntersectionStatus::Intersected) == kIntersected &&
                  static_cast<std::int8_t>(vorrask::IntersectionStatus::Refused) == kRefused &&
                  static_cast<std::int8_t>(vorrask::IntersectionStatus::TooFewImages) == kTooFewImages,
              "the Python statuses are the library's");

// The models as the block's images, in the caller's order.
void add_images(vorrask::Block& block, const std::vector<Model>& models) {
    for (std::size_t j = 0; j < models.size(); ++j) {
        vorrask::BlockImage im;
        im.index = static_cast<std::int32_t>(j);
        im.model = *models[j].p;
        block.images.push_back(std::move(im));
    }
}

// The measurements of row k of (points, images) arrays: where `measured`
// says so.
template <class Measured>
std::vector<vorrask::BlockMeasurement>& row_measurements(const double* s, const double* l,
                                                         py::ssize_t k, py::ssize_t m,
                                                         Measured measured,
                                                         std::vector<vorrask::BlockMeasurement>& out) {
    out.clear();
    for (py::ssize_t j = 0; j < m; ++j) {
        const double sj = s[k * m + j], lj = l[k * m + j];
        if (!measured(sj, lj)) continue;
        vorrask::BlockMeasurement bm;
        bm.sample = sj, bm.line = lj, bm.image = static_cast<std::int32_t>(j);
        out.push_back(bm);
    }
    return out;
}

py::tuple intersect(const std::vector<Model>& models, const Doubles& cols, const Doubles& rows) {
    const py::ssize_t m = static_cast<py::ssize_t>(models.size());
    if (m < 2) throw py::value_error("models: expected at least two models");
    if (cols.ndim() != 2) throw py::value_error("cols: expected an array of shape (points, images)");
    const py::ssize_t n = cols.shape(0);
    require_shape(cols, n, m, "cols");
    require_shape(rows, n, m, "rows");
    Doubles lon(n), lat(n), h(n), sigma_h(n);
    py::array_t<std::int8_t> status(n);
    const double *c = cols.data(), *r = rows.data();
    double *x = lon.mutable_data(), *y = lat.mutable_data(), *z = h.mutable_data(),
           *sz = sigma_h.mutable_data();
    std::int8_t* st = status.mutable_data();
    {
        py::gil_scoped_release unlocked;
        vorrask::Block block;
        add_images(block, models);
        std::vector<vorrask::BlockMeasurement> measured;
        auto not_nan = [](double s, double l) { return !std::isnan(s) && !std::isnan(l); };
        for (py::ssize_t k = 0; k < n; ++k)
            block.add_point(vorrask::BlockPoint{}, row_measurements(c, r, k, m, not_nan, measured));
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
// (NaN where not given), the lines they were read from, sample and line of
// shape (points, images), and the file each image row names (None where
// none does).
py::dict read_block(const py::bytes& data, const std::string& source, py::ssize_t images) {
    vorrask::Block block;
    {
        std::istringstream in(static_cast<std::string>(data));
        py::gil_scoped_release unlocked;
        block = vorrask::read_block(in, source, true);
    }
    std::int32_t highest = -1;
    for (const vorrask::BlockMeasurement& bm : block.measurements) highest = std::max(highest, bm.image);
    for (const vorrask::BlockImage& im : block.images) highest = std::max(highest, im.index);
    const py::ssize_t m = images >= 0 ? images : highest + 1;
    if (images >= 0) vorrask::check_image_indices(block, static_cast<std::size_t>(images));
    const py::ssize_t n = static_cast<py::ssize_t>(block.points.size());
    py::list ids, kinds;
    Doubles values[6] = {Doubles(n), Doubles(n), Doubles(n), Doubles(n), Doubles(n), Doubles(n)};
    py::array_t<std::int64_t> lines(n);
    Doubles sample({n, m}), line({n, m});
    std::fill(sample.mutable_data(), sample.mutable_data() + n * m, NAN);
    std::fill(line.mutable_data(), line.mutable_data() + n * m, NAN);
    for (py::ssize_t k = 0; k < n; ++k) {
        const vorrask::BlockPoint& p = block.points[static_cast<std::size_t>(k)];
        ids.append(p.id);
        kinds.append(vorrask::kind_name(p.kind));
        const double v[6] = {p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h};
        for (int i = 0; i < 6; ++i)
            values[i].mutable_data()[k] = (i < 3 ? p.has_coords : p.has_sigmas) ? v[i] : NAN;
        lines.mutable_data()[k] = p.source_line;
        for (const vorrask::BlockMeasurement& bm : block.measurements_of(static_cast<std::size_t>(k))) {
            sample.mutable_data()[k * m + bm.image] = bm.sample;
            line.mutable_data()[k * m + bm.image] = bm.line;
        }
    }
    py::dict out;
    out["id"] = ids, out["kind"] = kinds;
    const char* const keys[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"};
    for (int i = 0; i < 6; ++i) out[keys[i]] = values[i];
    out["sample"] = sample, out["line"] = line, out["source_line"] = lines;
    if (!block.images.empty()) {
        py::list files;
        for (py::ssize_t j = 0; j < m; ++j) files.append(py::none());
        for (const vorrask::BlockImage& im : block.images)
            if (im.index < m)
                files[static_cast<std::size_t>(im.index)] =
                    std::filesystem::path(im.file).filename().string();
        out["files"] = files;
    }
    return out;
}

py::tuple adjust(const std::vector<Model>& models, const py::array_t<std::int8_t>& kind,
                 const std::vector<std::string>& ids, const Doubles& lat, const Doubles& lon,
                 const Doubles& h, const Doubles& sigma_lat, const Doubles& sigma_lon,
                 const Doubles& sigma_h, const Doubles& sample, const Doubles& line,
                 const std::string& source, const py::array_t<std::int64_t>& source_line,
                 bool affine, bool floating, double expected_noise_px, bool priors,
                 const std::array<double, 6>& prior_sigma, double virtual_control,
                 const std::vector<std::int32_t>& fixed, const py::object& dem, double dem_sigma,
                 bool robust, int max_iterations) {
    const py::ssize_t m = static_cast<py::ssize_t>(models.size());
    const py::ssize_t n = kind.size();
    if (kind.ndim() != 1 || n < 1) throw py::value_error("kind: expected a 1-D array of points");
    if (static_cast<py::ssize_t>(ids.size()) != n)
        throw py::value_error("ids: expected " + std::to_string(n) + " ids");
    for (auto* a : {&lat, &lon, &h, &sigma_lat, &sigma_lon, &sigma_h})
        require_length(*a, n, "point coordinates and sigmas");
    require_shape(sample, n, m, "sample");
    require_shape(line, n, m, "line");
    const bool lines_given = source_line.size() == n;

    vorrask::Block block;
    block.source = source;
    add_images(block, models);
    std::vector<vorrask::BlockMeasurement> measured;
    auto finite = [](double s, double l) { return std::isfinite(s) && std::isfinite(l); };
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
        if (!p.has_coords) p.lat = p.lon = p.h = 0;
        if (!p.has_sigmas) p.sigma_lat = p.sigma_lon = p.sigma_h = 0;
        p.source_line = lines_given ? static_cast<long>(source_line.data()[k]) : 0;
        block.add_point(p, row_measurements(sample.data(), line.data(), k, m, finite, measured));
    }
    vorrask::BlockAdjustOptions options;
    options.model = affine ? vorrask::CorrectionModel::Affine : vorrask::CorrectionModel::Shift;
    options.floating = floating;
    options.priors = priors;
    options.prior_sigma = prior_sigma;
    options.virtual_control_px = virtual_control;
    options.fixed_images = fixed;
    std::shared_ptr<const vorrask::Dem> height_dem;  // kept alive over the call
    if (!dem.is_none()) height_dem = dem.cast<Dem>().p;
    options.height_dem = height_dem.get();
    options.height_sigma_m = dem_sigma;
    options.robust = robust;
    options.max_iterations = max_iterations;
    vorrask::weigh_by_noise(options, expected_noise_px);
    vorrask::BlockAdjustment result;
    {
        py::gil_scoped_release unlocked;
        result = vorrask::adjust(block, options);
    }

    py::list corrected;
    for (py::ssize_t j = 0; j < m; ++j) {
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
    // The flags of the robust reweighting as (points, images), where the
    // block measured.
    py::array_t<bool> flagged({n, m});
    std::fill(flagged.mutable_data(), flagged.mutable_data() + n * m, false);
    if (!result.measurement_flagged.empty())
        for (py::ssize_t k = 0; k < n; ++k)
            for (std::size_t q = block.point_start[static_cast<std::size_t>(k)];
                 q < block.point_start[static_cast<std::size_t>(k) + 1]; ++q)
                if (result.measurement_flagged[q])
                    flagged.mutable_data()[k * m + block.measurements[q].image] = true;
    out["flagged"] = flagged;
    out["flagged_count"] = result.flagged_measurements;
    out["engine"] = result.engine == vorrask::AdjustEngine::Sparse ? "sparse" : "dense";
    out["anchored"] = result.anchored;
    out["iterations"] = result.iterations;
    out["last_correction_change_px"] = result.last_correction_change_px;
    out["last_point_change_m"] = result.last_point_change_m;
    out["height_priors"] = result.height_priors;
    // Residuals as the measurements came: (points, images), NaN where a
    // point is not measured.
    Doubles residual_sample({n, m}), residual_line({n, m});
    double *rs = residual_sample.mutable_data(), *rl = residual_line.mutable_data();
    std::fill(rs, rs + n * m, NAN);
    std::fill(rl, rl + n * m, NAN);
    for (py::ssize_t k = 0; k < n; ++k)
        for (std::size_t i = block.point_start[static_cast<std::size_t>(k)];
             i < block.point_start[static_cast<std::size_t>(k) + 1]; ++i) {
            const py::ssize_t at = k * m + block.measurements[i].image;
            rs[at] = result.residuals[i].sample, rl[at] = result.residuals[i].line;
        }
    out["residual_sample"] = residual_sample, out["residual_line"] = residual_line;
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
    mod.def("read_block", &read_block, py::arg("data"), py::arg("source"), py::arg("images"));
    mod.def("adjust", &adjust, py::arg("models"), py::arg("kind"), py::arg("ids"), py::arg("lat"),
            py::arg("lon"), py::arg("h"), py::arg("sigma_lat"), py::arg("sigma_lon"),
            py::arg("sigma_h"), py::arg("sample"), py::arg("line"), py::arg("source"),
            py::arg("source_line"), py::arg("affine"), py::arg("floating"),
            py::arg("expected_noise_px"), py::arg("priors"), py::arg("prior_sigma"),
            py::arg("virtual_control"), py::arg("fixed"), py::arg("dem"), py::arg("dem_sigma"),
            py::arg("robust"), py::arg("max_iterations"));
    mod.def("intersect", &intersect, py::arg("models"), py::arg("cols"), py::arg("rows"));
    mod.attr("INTERSECTED") = kIntersected;
    mod.attr("REFUSED") = kRefused;
    mod.attr("TOO_FEW_IMAGES") = kTooFewImages;
}

}  // namespace vorrask_py
