// The adjustment of a block: the rules checked before (each refusal says
// why), the engine chosen and run, the solution checked after, and the
// residuals per image.
#include <algorithm>
#include <array>
#include <cmath>

#include "block/block_intersection.h"
#include "block/block_sparse.h"
#include "block/point_rules.h"
#include "rfm/thread_share.h"
#include "vorrask/block.hpp"
#include "vorrask/block_checks.hpp"
#include "vorrask/point_record.hpp"
#include "vorrask/record_checks.hpp"
#include "vorrask/terrain.hpp"

namespace vorrask {

namespace detail {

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

// The model's source goes before the image's file, and the index stands in when both are empty, so
// a message has something to call the image by in each case.
std::string image_name(const Block& block, std::size_t j) {
    const BlockImage& im = block.images[j];
    return !im.model.source.empty() ? im.model.source : !im.file.empty() ? im.file : "image " + std::to_string(j);
}

// A singular block or overflowing weights leave infinities or NaNs in the
// solution: refused, naming the first.
void check_finite(const Block& block, const std::vector<_rpc_2>& corrected,
                  const std::vector<AdjustedPoint>& points, double sigma0) {
    auto fail = [&](const std::string& what, double v) {
        throw Error(block_name(block) + ": the adjustment has no finite solution (" + what +
                    " is " + block_number_text(v) + "): the block is singular or its weights "
                    "overflow; nothing was written");
    };
    // The order of the search decides which value is named: sigma0, then the images, then the
    // points. fail throws, so the first bad value ends the check.
    if (!std::isfinite(sigma0)) fail("sigma0", sigma0);
    for (std::size_t j = 0; j < corrected.size(); ++j) {
        double values[ImageCorrection::kCount];
        ImageCorrection::of(corrected[j]).to_array(values);
        for (int k = 0; k < ImageCorrection::kCount; ++k)
            if (!std::isfinite(values[k]))
                fail(ImageCorrection::kNames[k] + std::string(" of image ") + std::to_string(j), values[k]);
    }
    for (std::size_t k = 0; k < points.size(); ++k) {
        const AdjustedPoint& r = points[k];
        // Coordinates come first and sigmas last, in step with kNames: the count below cuts the
        // list after three values to leave the sigmas out, so a reordering here would leave out
        // the wrong ones.
        const double values[6] = {r.lat, r.lon, r.h, r.sigma_lat, r.sigma_lon, r.sigma_h};
        static const char* const kNames[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"};
        // A point the robust cut left with too few rays has no sigmas.
        const int checked = r.gross_error && std::isnan(r.sigma_h) ? 3 : 6;
        for (int i = 0; i < checked; ++i)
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
        // The correction holds departures from the identity, so an image with zero coefficients
        // has both scales and the determinant at 1.
        const double line_scale = 1 + c.cll, sample_scale = 1 + c.css;
        const double det = line_scale * sample_scale - c.cls * c.csl;
        auto usable = [](double s) { return std::fabs(s) >= kLeastScale && std::fabs(s) <= kMostScale; };
        // The determinant catches what the scales miss: scales of 1 and 1 with both cross terms at
        // 0.9 give 1 - 0.81 = 0.19, below 0.25, and are refused. The scales are compared by size,
        // so a mirror in one axis (-1 and 1, no cross terms) passes them and is refused by its
        // determinant of -1.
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

}  // namespace detail

namespace {

using namespace detail;

const char* model_name(CorrectionModel model) {
    return model == CorrectionModel::Shift ? "shift" : "affine";
}

// An empty set gives 0 instead of a division by zero. For an image, n counts measurements and not
// coordinates, so a single residual of (3, 4) px gives sqrt(25 / 1) = 5.
double rms(double sum_sq, std::size_t n) { return n ? std::sqrt(sum_sq / n) : 0.0; }

// Sets the adjusted position of each check point against its given one, per axis in metres. The
// adjusted points must stand in the order of block.points, since the index k pairs them. Check
// points without coordinates are left out of the sums and the count.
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

// The dense engine of the legacy entry points on the point records: their
// bits. The block has at most kMaxAdjustedImages images.
void adjust_dense(const Block& block, const PreparedBlock& prep, const BlockAdjustOptions& options,
                  BlockAdjustment* result, std::vector<_rpc_2>* corrected) {
    const std::size_t n_images = block.images.size();
    std::vector<POINT_STRUCT> records(block.points.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        POINT_STRUCT& r = records[k];
        // Only the images that measure the point are filled in below; the slots of the others keep
        // what blank_point put there.
        r = blank_point();
        const BlockPoint& p = block.points[k];
        // Check points are estimated like tie points and compared afterwards.
        r.kind = p.kind == PointKind::Control ? kControlPoint : kTiePoint;
        // The position comes from prep.start and not from the point itself, because a point
        // without coordinates has its intersected position only there.
        r.lat = prep.start[k][0], r.lon = prep.start[k][1], r.h = prep.start[k][2];
        r.sigma_lat = p.sigma_lat, r.sigma_lon = p.sigma_lon, r.sigma_h = p.sigma_h;
        // The image number is the index into the record's arrays, so it has to stay within what a
        // record can hold; engine_for sends blocks of more than kMaxAdjustedImages images to the
        // sparse engine.
        for (const BlockMeasurement& m : block.measurements_of(k)) {
            r.sample[m.image] = m.sample;
            r.line[m.image] = m.line;
        }
    }
    *corrected = prep.rpcs;
    AdjustOptions run;
    run.model = options.model;
    // Each report overwrites the one before, so the result ends up with the count and the change
    // of the last iteration reported. The caller's own callback is then run with the same values,
    // if there is one.
    run.on_iteration = [&](const AdjustIteration& it) {
        result->iterations = it.iteration;
        result->last_correction_change_px = it.largest_change;
        if (options.on_iteration) options.on_iteration(it);
    };
    AdjustOutcome outcome;
    if (!adjust_block(static_cast<int>(n_images), corrected->data(), static_cast<int>(records.size()),
                      records.data(), run, &outcome))
        throw Error(block_name(block) + ": the block adjustment failed");
    result->engine = AdjustEngine::Dense;
    result->sigma0 = outcome.sigma0;
    // No change of the ground points is measured on this path; NaN marks the figure as not given,
    // where 0 would read as perfect convergence.
    result->last_point_change_m = std::numeric_limits<double>::quiet_NaN();
    // The adjustment works in place, so the records now hold the solution where the start values
    // were. Copying them in order keeps result->points[k] the partner of block.points[k], which
    // the checks and residuals in adjust rely on.
    for (const POINT_STRUCT& r : records) {
        AdjustedPoint a;
        a.lat = r.lat, a.lon = r.lon, a.h = r.h;
        a.sigma_lat = r.sigma_lat, a.sigma_lon = r.sigma_lon, a.sigma_h = r.sigma_h;
        a.gross_error = r.gross_error != 0;
        result->points.push_back(a);
    }
    // The list gets one entry for each image even if fewer sigmas came back, because adjust later
    // writes the other fields of each entry by index.
    result->images.resize(n_images);
    for (std::size_t j = 0; j < n_images && j < outcome.correction_sigma.size(); ++j)
        result->images[j].correction_sigma = outcome.correction_sigma[j];
}

// Height priors from the DEM at the start positions of tie and check
// points (check points are adjusted as tie points).
void look_up_heights(const Block& block, const Dem& dem, PreparedBlock* prep) {
    // Both the heights and their count start afresh, since adjust calls this a second time with
    // better positions. A point that gets no height keeps NaN, which is how adjust tells that it
    // has no prior.
    prep->height_prior.assign(block.points.size(), std::numeric_limits<double>::quiet_NaN());
    prep->height_priors = 0;
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        if (block.points[k].kind == PointKind::Control) continue;
        if (!std::isfinite(prep->start[k][0])) continue;
        // The start position holds latitude first, while the DEM is asked with longitude first,
        // hence the swapped indices.
        const DemHeight h = dem.height(prep->start[k][1], prep->start[k][0]);
        if (h.status == DemStatus::Ok && std::isfinite(h.h)) {
            prep->height_prior[k] = h.h;
            ++prep->height_priors;
        }
    }
}

}  // namespace

// The dense engine is handed only the model and the iteration callback. An option that changes the
// solution therefore has to be listed here, or a small block would be adjusted without it and
// without a word. Exactly kMaxAdjustedImages images still go to the dense engine.
AdjustEngine engine_for(std::size_t image_count, const BlockAdjustOptions& o) {
    const bool asks = o.priors || o.virtual_control_px > 0 || !o.fixed_images.empty() ||
                      o.height_dem != nullptr || o.robust || o.max_iterations > 0 ||
                      o.measurement_sigma_px != 1 || o.sparse_engine;
    return asks || image_count > static_cast<std::size_t>(kMaxAdjustedImages) ? AdjustEngine::Sparse
                                                                              : AdjustEngine::Dense;
}

// Without one of these options the sigma is left as it is: engine_for takes any value other than 1
// as a request for the sparse engine, so setting it regardless would change the engine of a plain
// block.
void weigh_by_noise(BlockAdjustOptions& options, double noise_px) {
    if (options.priors || options.virtual_control_px > 0 || options.height_dem)
        options.measurement_sigma_px = noise_px;
}

// The steps build on each other: options and points are checked, start positions found, DEM
// heights looked up there, rays and observations counted, and only then does an engine run. Faulty
// input and an unusable solution both end in an Error, so a caller gets either a checked result or
// none.
BlockAdjustment adjust(const Block& block, const BlockAdjustOptions& options) {
    const CorrectionModel model = options.model;
    const std::size_t n_images = block.images.size();
    const std::string name = block_name(block);
    PreparedBlock prep;
    // These are the models with their corrections cleared. They serve to intersect the rays for
    // start positions and, after the adjustment, to work out rms_before; the engines start from
    // prep.rpcs, which keep the corrections they came with.
    std::vector<_rpc_2> bare;
    for (std::size_t j = 0; j < n_images; ++j) {
        const _rpc_2& rpc = block.images[j].model.rpc;
        const std::string problem = rpc_record_problem(rpc);
        if (!problem.empty()) throw Error(image_name(block, j) + ": field " + problem);
        prep.rpcs.push_back(rpc);
        bare.push_back(rpc);
        ImageCorrection::clear(bare.back());
    }
    check_image_indices(block, n_images);
    const AdjustEngine engine = engine_for(n_images, options);
    if (!(options.max_iterations >= 0))
        throw Error(name + ": " + std::to_string(options.max_iterations) +
                    " iterations: expected a positive number (0: the default)");
    prep.fixed.assign(n_images, 0);
    for (const std::int32_t j : options.fixed_images) {
        if (j < 0 || static_cast<std::size_t>(j) >= n_images)
            throw Error(name + ": fixed image " + std::to_string(j) + ": expected an image index below " +
                        std::to_string(n_images));
        // A flag per image makes a repeated index harmless: listing image 3 twice still takes one
        // image off the free ones counted below.
        prep.fixed[static_cast<std::size_t>(j)] = 1;
    }
    // The tests here and below negate the accepted range instead of testing for the bad one.
    // Comparisons with NaN are false, so a NaN sigma fails the range and is refused as well.
    if (options.height_dem && !(options.height_sigma_m > 0 && std::isfinite(options.height_sigma_m)))
        throw Error(name + ": DEM height sigma " + block_number_text(options.height_sigma_m) +
                    ": expected metres above 0");
    if (!(options.measurement_sigma_px > 0 && options.measurement_sigma_px <= 1e6))
        throw Error(name + ": measurement sigma " + block_number_text(options.measurement_sigma_px) +
                    ": expected pixels above 0");
    if (!(options.virtual_control_px >= 0 && std::isfinite(options.virtual_control_px)))
        throw Error(name + ": virtual control sigma " + block_number_text(options.virtual_control_px) +
                    ": expected pixels, 0 or more");
    {
        // On threads; the first faulty point in the block's order is named.
        const long n = static_cast<long>(block.points.size());
        // The value n stands for no fault. An exception may not leave an OpenMP region, so the
        // threads only find the lowest faulty index, and the text is made again outside: faults at
        // points 7 and 90 on two threads reduce to 7.
        long first = n;
#pragma omp parallel for schedule(static) reduction(min : first) \
    num_threads(threads_for(block.points.size(), 16384))
        for (long k = 0; k < n; ++k)
            if (!point_problem(block.points[static_cast<std::size_t>(k)]).empty()) first = std::min(first, k);
        if (first < n) {
            const std::size_t k = static_cast<std::size_t>(first);
            throw Error(point_where(block, k) + point_problem(block.points[k]));
        }
    }

    std::vector<std::size_t> per_image(n_images, 0);
    std::vector<char> wanted(block.points.size(), 0);
    check_measurements(block);
    std::size_t controls = 0;
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        const BlockPoint& p = block.points[k];
        for (const BlockMeasurement& m : block.measurements_of(k)) ++per_image[static_cast<std::size_t>(m.image)];
        if (p.kind == PointKind::Control) ++controls;
        wanted[k] = p.kind != PointKind::Control && !p.has_coords;
    }
    // No start coordinates: intersect the rays of the bare models (their
    // results dropped once the start positions are taken).
    std::vector<char> intersected(block.points.size(), 0);
    prep.start.resize(block.points.size());
    {
        const std::vector<PointIntersection> start =
            detail::intersect_block_points(block, bare, wanted, true);
        for (std::size_t k = 0; k < block.points.size(); ++k) {
            const BlockPoint& p = block.points[k];
            prep.start[k] = {p.lat, p.lon, p.h};
            if (p.kind == PointKind::Control || p.has_coords) continue;
            // A failed intersection is only noted here. The loop further down looks at the number
            // of rays first, so a point with too few is reported for its missing measurements and
            // not for rays that do not intersect.
            intersected[k] = start[k].status == IntersectionStatus::Intersected;
            if (intersected[k]) prep.start[k] = {start[k].lat, start[k].lon, start[k].h};
        }
    }
    // This has to follow the intersection, which supplies the positions to look up, and come
    // before the ray count, which accepts a single ray where a height was found.
    if (options.height_dem) look_up_heights(block, *options.height_dem, &prep);
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        const BlockPoint& p = block.points[k];
        if (p.kind == PointKind::Control) continue;
        const std::size_t rays = block.measurements_of(k).size();
        // One ray gives two equations and the DEM height a third, just enough for the three
        // coordinates of a point; without the height a single ray leaves the point free to slide
        // along it.
        const bool held = !prep.height_prior.empty() && std::isfinite(prep.height_prior[k]);
        if (rays < 2 && !(held && rays == 1))
            throw Error(point_where(block, k) + "field id \"" + p.id + "\": a " + kind_name(p.kind) +
                        " point needs measurements in at least two images" +
                        (options.height_dem ? " (or one and a DEM height)" : "") + ", found " +
                        std::to_string(rays));
        if (p.has_coords) continue;
        if (!intersected[k])
            throw Error(point_where(block, k) + "fields lat, lon, h are empty: expected start "
                        "coordinates (the rays of point \"" + p.id + "\" do not intersect)");
    }
    // A fixed image has no parameters to solve for, so it is let through with any number of
    // measurements, even none.
    const std::size_t least = static_cast<std::size_t>(least_measurements(model));
    for (std::size_t j = 0; j < n_images; ++j)
        if (!prep.fixed[j] && per_image[j] < least)
            throw Error(name + ": image " + std::to_string(j) + " (" + image_name(block, j) +
                        ") has " + std::to_string(per_image[j]) + " measurements: expected at least " +
                        std::to_string(least) + " for the " + model_name(model) + " model");
    // The DEM counts by the heights it gave, not by being set: one that covers none of the points
    // holds nothing in place.
    const bool anchored = options.priors || options.virtual_control_px > 0 ||
                          !options.fixed_images.empty() || prep.height_priors > 0;
    if (controls == 0 && !anchored && !options.floating)
        throw Error(name + ": no control points: the block would float (its ground "
                    "position follows the tie points' start values, off by kilometres); "
                    "add control points, give priors (--prior-sigma, --virtual-control, --fix) "
                    "to hold it where its RPCs put it, or give --floating to adjust it as a "
                    "floating block");
    const std::size_t params = static_cast<std::size_t>(correction_parameters(model));
    std::size_t free_images = 0;
    for (std::size_t j = 0; j < n_images; ++j) free_images += prep.fixed[j] ? 0 : 1;
    const std::size_t prior_rows = options.priors || options.virtual_control_px > 0
                                       ? params * free_images : 0;
    // Each measurement observes a sample and a line, each control point three coordinates, and
    // each DEM height one value. With 6 parameters an image, 2 free images that both see 10 tie
    // and 4 control points have 2 * 28 + 3 * 4 = 68 rows for 2 * 6 + 3 * 14 = 54 unknowns.
    const std::size_t rows =
        2 * block.measurements.size() + 3 * controls + prior_rows + prep.height_priors;
    const std::size_t unknowns = params * free_images + 3 * block.points.size();
    // Equal numbers are refused too: the solution would fit exactly and leave no redundancy to
    // estimate sigma0 from.
    if (rows <= unknowns)
        throw Error(name + ": " + std::to_string(rows) + " observations for " +
                    std::to_string(unknowns) + " unknowns: expected more observations than unknowns");

    BlockAdjustment result;
    result.model = model;
    result.control_points = controls;
    // True only when priors alone hold the block; with control points it stays false even if
    // priors were given.
    result.anchored = controls == 0 && anchored;
    std::vector<_rpc_2> corrected;
    if (engine == AdjustEngine::Dense)
        adjust_dense(block, prep, options, &result, &corrected);
    else
        adjust_on_sparse_engine(block, prep, options, &result, &corrected, options.height_dem != nullptr);
    if (engine == AdjustEngine::Sparse && options.height_dem) {
        // A tie point's start position may be tens of metres off, and the
        // DEM's height there off by the slope times that: a first short run
        // places the points, the heights are looked up again there, and the
        // block is adjusted from there to convergence.
        const int first = result.iterations;
        for (std::size_t k = 0; k < block.points.size(); ++k)
            if (block.points[k].kind != PointKind::Control)
                prep.start[k] = {result.points[k].lat, result.points[k].lon, result.points[k].h};
        look_up_heights(block, *options.height_dem, &prep);
        BlockAdjustment again;
        // The second run fills a fresh result, so what was set on the first one before its run is
        // carried over by hand; a field added there needs a line here too.
        again.model = result.model;
        again.control_points = result.control_points;
        again.anchored = result.anchored;
        adjust_on_sparse_engine(block, prep, options, &again, &corrected);
        // The count covers both runs: 3 iterations to place the points and 5 to converge are
        // reported as 8.
        again.iterations += first;
        result = std::move(again);
    }
    // The finite check goes first because a NaN also fails the comparisons of check_linear_part,
    // which would then blame a degenerate correction.
    check_finite(block, corrected, result.points, result.sigma0);
    check_linear_part(block, corrected);

    // The residuals on threads, each measurement's own; the sums per image
    // then in the block's order, as one thread would make them.
    result.residuals.resize(block.measurements.size());
    const long n_points = static_cast<long>(block.points.size());
    std::vector<double> bare_square(block.measurements.size());
#pragma omp parallel num_threads(threads_for(block.measurements.size(), 16384))
    {
        CLASS_RFM rfm;
#pragma omp for schedule(dynamic, 256)
        for (long k = 0; k < n_points; ++k) {
            const AdjustedPoint& a = result.points[static_cast<std::size_t>(k)];
            // The entries point_start[k] and point_start[k + 1] bound the measurements of point k,
            // so point_start needs one entry more than there are points. Each measurement belongs
            // to one point, and no two threads write the same slot.
            for (std::size_t i = block.point_start[static_cast<std::size_t>(k)];
                 i < block.point_start[static_cast<std::size_t>(k) + 1]; ++i) {
                const BlockMeasurement& m = block.measurements[i];
                const std::size_t j = static_cast<std::size_t>(m.image);
                double s = 0, l = 0;
                rfm.BackProjectionRMF(bare[j], &s, &l, a.lon, a.lat, a.h);
                // The bare model is projected from the adjusted ground point, not from the start
                // position, so rms_before and rms_after differ by the image correction alone.
                bare_square[i] = (m.sample - s) * (m.sample - s) + (m.line - l) * (m.line - l);
                rfm.BackProjectionRMF(corrected[j], &s, &l, a.lon, a.lat, a.h);
                result.residuals[i] = {m.sample - s, m.line - l};
            }
        }
    }
    std::vector<double> before(n_images, 0), after(n_images, 0);
    for (std::size_t i = 0; i < block.measurements.size(); ++i) {
        const std::size_t j = static_cast<std::size_t>(block.measurements[i].image);
        const MeasurementResidual& r = result.residuals[i];
        before[j] += bare_square[i];
        after[j] += r.sample * r.sample + r.line * r.line;
    }
    result.check_points = check_point_errors(block, result.points);
    for (std::size_t j = 0; j < n_images; ++j) {
        // The engine has already sized this list and may have set the sigmas of the corrections in
        // it, so the entry is filled in field by field and not replaced.
        AdjustedImage& im = result.images[j];
        im.corrected = corrected[j];
        im.correction = ImageCorrection::of(corrected[j]);
        im.fixed = prep.fixed[j] != 0;
        im.measurements = per_image[j];
        im.rms_before = rms(before[j], per_image[j]);
        im.rms_after = rms(after[j], per_image[j]);
    }
    return result;
}

}  // namespace vorrask
