// The block adjustment on the sparse engine: the block handed over as the
// engine's lists (each point's measurements in ascending image, as it wants
// them), the priors the options ask for, and its result taken back in the
// block's order.
#include <algorithm>
#include <cmath>

#include "block/block_sparse.h"
#include "rfm/thread_share.h"
#include "vorrask/sparse_adjustment.hpp"

namespace vorrask::detail {

// Lays out images, points and measurements as the engine's lists, runs it, and reads its lists
// back by the same positions. A scouting run is a short one: its iterations are capped at
// kScoutingIterations, robust is off, and a result that has not converged is accepted. corrected
// receives one RPC per image, the prepared one with its correction written in.
void adjust_on_sparse_engine(const Block& block, const PreparedBlock& prep,
                             const BlockAdjustOptions& options, BlockAdjustment* result,
                             std::vector<_rpc_2>* corrected, bool scouting) {
    const std::size_t n_images = block.images.size();
    const bool any_prior = options.priors;
    std::vector<SparseImage> images(n_images);
    for (std::size_t j = 0; j < n_images; ++j) {
        SparseImage& im = images[j];
        im.rpc = prep.rpcs[j];
        im.fixed = prep.fixed[j] != 0;
        im.virtual_control_sigma_px = options.virtual_control_px;
        if (any_prior) {
            // The fallback serves only the parameters whose option is NaN, which stands for not
            // given; a value such as 0 is passed on as it is.
            const std::array<double, 6> fallback =
                default_prior_sigma(im.rpc, block.images[j].model.err_bias);
            for (int f = 0; f < 6; ++f)
                im.prior_sigma[f] = std::isnan(options.prior_sigma[f]) ? fallback[f] : options.prior_sigma[f];
        }
    }
    std::vector<SparsePoint> points(block.points.size());
    const long n_points = static_cast<long>(points.size());
    const int threads = threads_for(block.measurements.size(), 65536);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < n_points; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const BlockPoint& p = block.points[k];
        SparsePoint& s = points[k];
        // Check points are adjusted as tie points, as on the dense engine.
        s.kind = p.kind == PointKind::Control ? PointKind::Control : PointKind::Tie;
        // The start comes from the prepared block, not from the point itself, because a tie point
        // may have no coordinates of its own.
        s.lat = prep.start[k][0], s.lon = prep.start[k][1], s.h = prep.start[k][2];
        s.sigma_lat = p.sigma_lat, s.sigma_lon = p.sigma_lon, s.sigma_h = p.sigma_h;
        // An empty list means no height priors at all, so it is tested before the index; an entry
        // that is not finite means none for this point.
        if (!prep.height_prior.empty() && std::isfinite(prep.height_prior[k])) {
            s.height_prior = prep.height_prior[k];
            s.height_prior_sigma = options.height_sigma_m;
        }
    }
    // The engine's order: ascending image within each point (a point's
    // images are distinct, so the order is the same whenever it is found
    // again for the flags).
    std::vector<SparseMeasurement> measured(block.measurements.size());
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < n_points; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // Point k holds the positions from point_start[k] up to but not including point_start[k +
        // 1]: with starts 0, 3, 5, point 1 has positions 3 and 4. The ranges do not overlap, so
        // the threads write and sort apart from each other.
        for (std::size_t q = block.point_start[k]; q < block.point_start[k + 1]; ++q) {
            const BlockMeasurement& m = block.measurements[q];
            measured[q] = {static_cast<std::int32_t>(k), m.image, m.sample, m.line};
        }
        std::sort(measured.begin() + static_cast<std::ptrdiff_t>(block.point_start[k]),
                  measured.begin() + static_cast<std::ptrdiff_t>(block.point_start[k + 1]),
                  [](const SparseMeasurement& a, const SparseMeasurement& b) { return a.image < b.image; });
    }
    // Stays empty at a sigma of 1, where each weight would be 1, and the view then carries a null
    // pointer. Otherwise all measurements share the weight 1 / sigma²: a sigma of 0.5 px gives 4,
    // one of 2 px gives 0.25.
    std::vector<double> weights;
    if (options.measurement_sigma_px != 1)
        weights.assign(measured.size(), 1 / (options.measurement_sigma_px * options.measurement_sigma_px));
    // The view holds pointers into the vectors above, so they must not be resized or go away
    // before the engine returns.
    const SparseBlockView view{images.data(), images.size(), points.data(), points.size(),
                               measured.data(), measured.size(), weights.empty() ? nullptr : weights.data()};
    SparseAdjustOptions run;
    run.model = options.model;
    // Zero or less leaves the engine's own limit in place.
    if (options.max_iterations > 0) run.max_iterations = options.max_iterations;
    // From megabytes of 1024 * 1024 bytes: 256 becomes 268435456.
    run.factor_memory_budget_bytes = options.factor_memory_mb * 1048576.0;
    run.robust = options.robust && !scouting;
    // Set after the caller's limit, so that the scouting cap wins over it.
    if (scouting) run.max_iterations = kScoutingIterations;
    run.floating = options.floating;
    // The callback reads run.max_iterations when it is called, so progress is reported against the
    // limit in force, the scouting cap included. It captures by reference, which holds because run
    // and options outlive the engine's call.
    if (options.on_iteration)
        run.on_iteration = [&](const SparseIteration& it) {
            AdjustIteration a;
            a.iteration = it.iteration;
            a.iterations = run.max_iterations;
            a.sigma0 = it.sigma0;
            a.largest_change = it.correction_change_px;
            options.on_iteration(a);
        };
    const SparseAdjustResult r = adjust_sparse(view, run);
    // Thrown before result or corrected is written, so a failed run leaves both as the caller had
    // them.
    if (!r.converged && !scouting)
        throw Error(block_name(block) + ": the adjustment did not converge in " +
                    std::to_string(r.iterations) + " iterations (the last changes " +
                    block_number_text(r.last_correction_change_px) + " px and " +
                    block_number_text(r.last_point_change_m) +
                    " m; expected at most 1e-10 px and 1e-06 m): allow more iterations, or "
                    "anchor a weak block with priors or a DEM height prior; nothing was written");

    result->engine = AdjustEngine::Sparse;
    result->sigma0 = r.sigma0;
    result->iterations = r.iterations;
    result->conjugate_gradients = r.reduced_solver == ReducedSolver::ConjugateGradients;
    result->last_correction_change_px = r.last_correction_change_px;
    result->last_point_change_m = r.last_point_change_m;
    result->virtual_control_px = options.virtual_control_px;
    result->height_priors = prep.height_priors;
    // Reported as 0 where no point got a height prior, even if the option was set.
    result->height_sigma_m = prep.height_priors ? options.height_sigma_m : 0;
    result->images.resize(n_images);
    // Must come before the loop, which writes each image's correction into its entry of this copy.
    corrected->assign(prep.rpcs.begin(), prep.rpcs.end());
    for (std::size_t j = 0; j < n_images; ++j) {
        ImageCorrection::from_array(r.correction[j].data()).write_to((*corrected)[j]);
        result->images[j].correction_sigma = r.correction_sigma[j];
        // The sigmas as handed to the engine, with the fallbacks filled in, rather than the
        // options, which may hold NaN.
        result->images[j].prior_sigma = images[j].prior_sigma;
    }
    result->points.resize(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        AdjustedPoint& a = result->points[k];
        // Control points keep their surveyed coordinates, as on the dense engine.
        if (points[k].kind == PointKind::Control)
            a.lat = points[k].lat, a.lon = points[k].lon, a.h = points[k].h;
        else
            a.lat = r.point[k][0], a.lon = r.point[k][1], a.h = r.point[k][2];
        a.sigma_lat = r.point_sigma[k][0], a.sigma_lon = r.point_sigma[k][1], a.sigma_h = r.point_sigma[k][2];
    }
    if (options.robust) {
        // The engine's flag of (point, image) back to the block's position.
        result->measurement_flagged.assign(measured.size(), 0);
        for (std::size_t k = 0; k < points.size(); ++k)
            for (std::size_t q = block.point_start[k]; q < block.point_start[k + 1]; ++q) {
                if (!r.outlier[q]) continue;
                // measured was sorted within the point, so q is not the block's position and the
                // image number has to find it. If the block has images 4, 1 at positions 0, 1, the
                // engine saw 1, 4; a flag at q = 0 means image 1 and sets position 1.
                for (std::size_t b = block.point_start[k]; b < block.point_start[k + 1]; ++b)
                    if (block.measurements[b].image == measured[q].image) result->measurement_flagged[b] = 1;
                // One flagged measurement is enough to mark the whole point.
                result->points[k].gross_error = true;
            }
        result->flagged_measurements = r.outlier_count;
    }
}

}  // namespace vorrask::detail
