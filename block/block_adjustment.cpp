// The adjustment of a block: the rules checked before (each refusal says
// why), the legacy engine run on the point records, the solution checked
// after, and the residuals per image.
#include <cmath>
#include <unordered_set>

#include "block/block_intersection.h"
#include "block/point_rules.h"
#include "vorrask/block.hpp"
#include "vorrask/point_record.hpp"
#include "vorrask/record_checks.hpp"

namespace vorrask {

namespace {

// What messages call the block, and a point of it: its file and line where
// it was read, else its position and id.
std::string block_name(const Block& block) {
    return block.source.empty() ? std::string("the block") : block.source;
}

std::string point_where(const Block& block, std::size_t k) {
    const BlockPoint& p = block.points[k];
    if (p.source_line > 0 && !block.source.empty()) return block.source + ":" + std::to_string(p.source_line) + ": ";
    return "point " + std::to_string(k) + " (" + p.id + "): ";
}

std::string image_name(const Block& block, std::size_t j) {
    const BlockImage& im = block.images[j];
    return !im.model.source.empty() ? im.model.source : !im.file.empty() ? im.file : "image " + std::to_string(j);
}

const char* model_name(CorrectionModel model) {
    return model == CorrectionModel::Shift ? "shift" : "affine";
}

double rms(double sum_sq, std::size_t n) { return n ? std::sqrt(sum_sq / n) : 0.0; }

// A singular block or overflowing weights leave infinities or NaNs in the
// solution: refused, naming the first.
void check_finite(const Block& block, const std::vector<_rpc_2>& corrected,
                  const std::vector<POINT_STRUCT>& records, double sigma0) {
    auto fail = [&](const std::string& what, double v) {
        throw Error(block_name(block) + ": the adjustment has no finite solution (" + what +
                    " is " + block_number_text(v) + "): the block is singular or its weights "
                    "overflow; nothing was written");
    };
    if (!std::isfinite(sigma0)) fail("sigma0", sigma0);
    for (std::size_t j = 0; j < corrected.size(); ++j) {
        double values[ImageCorrection::kCount];
        ImageCorrection::of(corrected[j]).to_array(values);
        for (int k = 0; k < ImageCorrection::kCount; ++k)
            if (!std::isfinite(values[k]))
                fail(ImageCorrection::kNames[k] + std::string(" of image ") + std::to_string(j), values[k]);
    }
    for (std::size_t k = 0; k < records.size(); ++k) {
        const POINT_STRUCT& r = records[k];
        const double values[6] = {r.lat, r.lon, r.h, r.sigma_lat, r.sigma_lon, r.sigma_h};
        static const char* const kNames[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"};
        for (int i = 0; i < 6; ++i)
            if (!std::isfinite(values[i])) fail(kNames[i] + (" of point " + block.points[k].id), values[i]);
    }
}

// A correction's linear part far from the identity maps the image onto a
// line or a point (every measurement at one pixel does that): no real
// image's bias looks like it.
constexpr double kLeastScale = 0.5, kMostScale = 2.0, kLeastDeterminant = 0.25;

void check_linear_part(const Block& block, const std::vector<_rpc_2>& corrected) {
    for (std::size_t j = 0; j < corrected.size(); ++j) {
        const ImageCorrection c = ImageCorrection::of(corrected[j]);
        const double line_scale = 1 + c.cll, sample_scale = 1 + c.css;
        const double det = line_scale * sample_scale - c.cls * c.csl;
        auto usable = [](double s) { return std::fabs(s) >= kLeastScale && std::fabs(s) <= kMostScale; };
        if (usable(line_scale) && usable(sample_scale) && det >= kLeastDeterminant) continue;
        throw Error(block_name(block) + ": the adjustment gives image " + std::to_string(j) + " (" +
                    image_name(block, j) + ") a degenerate correction (1+CLL = " +
                    block_number_text(line_scale) + ", 1+CSS = " + block_number_text(sample_scale) +
                    ", determinant " + block_number_text(det) + "; expected 1+CLL and 1+CSS from " +
                    block_number_text(kLeastScale) + " to " + block_number_text(kMostScale) +
                    " and a determinant of at least " + block_number_text(kLeastDeterminant) +
                    "): it maps the image onto a line or a point, as measurements that all "
                    "lie on one line or pixel do; nothing was written");
    }
}

CheckPointErrors check_point_errors(const Block& block, const std::vector<AdjustedPoint>& adjusted) {
    CheckPointErrors e;
    std::array<double, 3> sum_sq{};
    for (std::size_t k = 0; k < adjusted.size(); ++k) {
        const BlockPoint& p = block.points[k];
        if (p.kind != PointKind::Check || !p.has_coords) continue;
        const AdjustedPoint& a = adjusted[k];
        const std::array<double, 3> d = ground_offset_metres(p.lat, p.lon, p.h, a.lat, a.lon, a.h);
        for (int c = 0; c < 3; ++c) {
            sum_sq[c] += d[c] * d[c];
            e.largest[c] = std::fmax(e.largest[c], std::fabs(d[c]));
        }
        ++e.count;
    }
    for (int c = 0; c < 3; ++c) e.rms[c] = rms(sum_sq[c], e.count);
    return e;
}

}  // namespace

BlockAdjustment adjust(const Block& block, const BlockAdjustOptions& options) {
    const CorrectionModel model = options.model;
    const std::size_t n_images = block.images.size();
    const std::string name = block_name(block);
    std::vector<_rpc_2> rpcs, bare;
    for (std::size_t j = 0; j < n_images; ++j) {
        const _rpc_2& rpc = block.images[j].model.rpc;
        const std::string problem = rpc_record_problem(rpc);
        if (!problem.empty()) throw Error(image_name(block, j) + ": field " + problem);
        rpcs.push_back(rpc);
        bare.push_back(rpc);
        ImageCorrection::clear(bare.back());
    }
    check_image_indices(block, n_images);
    if (n_images > static_cast<std::size_t>(kMaxAdjustedImages))
        throw Error(name + ": " + std::to_string(n_images) + " images: the adjustment takes at most " +
                    std::to_string(kMaxAdjustedImages) + " images (its point records hold " +
                    std::to_string(kMaxAdjustedImages) + " measurements each)");
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        const std::string problem = point_problem(block.points[k]);
        if (!problem.empty()) throw Error(point_where(block, k) + problem);
    }

    std::vector<POINT_STRUCT> records(block.points.size());
    std::vector<std::size_t> per_image(n_images, 0);
    std::vector<char> wanted(block.points.size(), 0);
    std::size_t controls = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        POINT_STRUCT& r = records[k];
        r = blank_point();
        const BlockPoint& p = block.points[k];
        // Check points are estimated like tie points and compared afterwards.
        r.kind = p.kind == PointKind::Control ? kControlPoint : kTiePoint;
        r.lat = p.lat, r.lon = p.lon, r.h = p.h;
        r.sigma_lat = p.sigma_lat, r.sigma_lon = p.sigma_lon, r.sigma_h = p.sigma_h;
        for (const BlockMeasurement& m : block.measurements_of(k)) {
            const std::string problem = detail::measurement_problem(m);
            if (!problem.empty()) throw Error(point_where(block, k) + problem);
            if (is_measured(r, m.image))
                throw Error(point_where(block, k) + "field image \"" + std::to_string(m.image) +
                            "\": expected one measurement per point and image (point \"" + p.id +
                            "\" has one in image " + std::to_string(m.image) + " already)");
            r.sample[m.image] = m.sample;
            r.line[m.image] = m.line;
            ++per_image[static_cast<std::size_t>(m.image)];
        }
        if (p.kind == PointKind::Control) ++controls;
        wanted[k] = p.kind != PointKind::Control && !p.has_coords;
    }
    // No start coordinates: intersect the rays of the bare models.
    const std::vector<PointIntersection> start =
        detail::intersect_block_points(block, bare, wanted, true);
    for (std::size_t k = 0; k < records.size(); ++k) {
        const BlockPoint& p = block.points[k];
        if (p.kind == PointKind::Control) continue;
        const std::size_t rays = block.measurements_of(k).size();
        if (rays < 2)
            throw Error(point_where(block, k) + "field id \"" + p.id + "\": a " + kind_name(p.kind) +
                        " point needs measurements in at least two images, found " +
                        std::to_string(rays));
        if (p.has_coords) continue;
        if (start[k].status != IntersectionStatus::Intersected)
            throw Error(point_where(block, k) + "fields lat, lon, h are empty: expected start "
                        "coordinates (the rays of point \"" + p.id + "\" do not intersect)");
        records[k].lat = start[k].lat, records[k].lon = start[k].lon, records[k].h = start[k].h;
    }
    const std::size_t least = static_cast<std::size_t>(least_measurements(model));
    for (std::size_t j = 0; j < n_images; ++j)
        if (per_image[j] < least)
            throw Error(name + ": image " + std::to_string(j) + " (" + image_name(block, j) +
                        ") has " + std::to_string(per_image[j]) + " measurements: expected at least " +
                        std::to_string(least) + " for the " + model_name(model) + " model");
    if (controls == 0 && !options.floating)
        throw Error(name + ": no control points: the block would float (its ground "
                    "position follows the tie points' start values, off by kilometres); "
                    "add control points, or give --floating to adjust it as a floating block");
    const std::size_t rows = 2 * block.measurements.size() + 3 * controls;
    const std::size_t unknowns =
        static_cast<std::size_t>(correction_parameters(model)) * n_images + 3 * records.size();
    if (rows <= unknowns)
        throw Error(name + ": " + std::to_string(rows) + " observations for " +
                    std::to_string(unknowns) + " unknowns: expected more observations than unknowns");

    std::vector<_rpc_2> corrected = rpcs;
    AdjustOptions run;
    run.model = model;
    run.on_iteration = options.on_iteration;
    AdjustOutcome outcome;
    if (!adjust_block(static_cast<int>(n_images), corrected.data(), static_cast<int>(records.size()),
                      records.data(), run, &outcome))
        throw Error(name + ": the block adjustment failed");
    check_finite(block, corrected, records, outcome.sigma0);
    check_linear_part(block, corrected);

    BlockAdjustment result;
    result.model = model;
    result.control_points = controls;
    result.sigma0 = outcome.sigma0;
    for (const POINT_STRUCT& r : records) {
        AdjustedPoint a;
        a.lat = r.lat, a.lon = r.lon, a.h = r.h;
        a.sigma_lat = r.sigma_lat, a.sigma_lon = r.sigma_lon, a.sigma_h = r.sigma_h;
        a.gross_error = r.gross_error != 0;
        result.points.push_back(a);
    }
    std::vector<double> before(n_images, 0), after(n_images, 0);
    result.residuals.resize(block.measurements.size());
    CLASS_RFM rfm;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const AdjustedPoint& a = result.points[k];
        for (std::size_t i = block.point_start[k]; i < block.point_start[k + 1]; ++i) {
            const BlockMeasurement& m = block.measurements[i];
            const std::size_t j = static_cast<std::size_t>(m.image);
            double s = 0, l = 0;
            rfm.BackProjectionRMF(bare[j], &s, &l, a.lon, a.lat, a.h);
            before[j] += (m.sample - s) * (m.sample - s) + (m.line - l) * (m.line - l);
            rfm.BackProjectionRMF(corrected[j], &s, &l, a.lon, a.lat, a.h);
            after[j] += (m.sample - s) * (m.sample - s) + (m.line - l) * (m.line - l);
            result.residuals[i] = {m.sample - s, m.line - l};
        }
    }
    result.check_points = check_point_errors(block, result.points);
    for (std::size_t j = 0; j < n_images; ++j) {
        AdjustedImage im;
        im.corrected = corrected[j];
        im.correction = ImageCorrection::of(corrected[j]);
        if (j < outcome.correction_sigma.size()) im.correction_sigma = outcome.correction_sigma[j];
        im.measurements = per_image[j];
        im.rms_before = rms(before[j], per_image[j]);
        im.rms_after = rms(after[j], per_image[j]);
        result.images.push_back(im);
    }
    return result;
}

}  // namespace vorrask
