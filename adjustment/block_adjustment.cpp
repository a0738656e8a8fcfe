/*
 * Runs the least-squares adjustment of a block of images, estimating the image corrections and the
 * ground coordinates of the points together. One workspace takes the memory first, so that a
 * failed allocation leaves the records alone. The initial pass then supplies start values, and
 * each iteration forms rows at the working values, solves the system reduced to the image unknowns
 * and adds the changes. The records keep supplying model coefficients, control coordinates and
 * weights during the iterations, so the results go into them only after the last one.
 */
#include "adjustment/block_adjustment.h"

#include <cmath>

#include "adjustment/correction_models.h"
#include "adjustment/initial_pass.h"
#include "adjustment/measured_pairs.h"
#include "adjustment/normal_equations.h"
#include "vorrask/point_record.hpp"
#include "adjustment/scratch.h"
#include "rfm/instruction_sets.h"
#include "rfm/thread_share.h"

namespace vorrask::detail {

namespace {

// Measurements per thread, from which threads pay for their regions.
constexpr std::size_t kPairsPerThread = 4000;

// Working ground coordinates of a point, kept apart from its record because the control rows
// compare the two.
struct Estimate {
    double lat;
    double lon;
    double h;
};

// A measurement, copied out of the wide point records once so that the
// iterations read the measured pairs in one contiguous sweep.
struct Measured {
    double sample;
    double line;
};

// Everything a call needs besides the caller's records, obtained at once.
template <class Correction>
struct Workspace {
    // The equations keep a pointer to this member once allocated, so the workspace must not be
    // moved or copied afterwards.
    MeasuredPairs pairs;
    ReducedNormalEquations<Correction::kBasis> equations;
    std::unique_ptr<double[]> params;  // kParams per image
    std::unique_ptr<Estimate[]> estimates;
    std::unique_ptr<Measured[]> measured;  // per pair
    // Indexed by point and reused for one image after another.
    std::unique_ptr<double[]> distances;
    // The control points, ascending: their records are read once per
    // iteration without visiting every record.
    std::unique_ptr<int[]> controls;
    int control_count = 0;
    std::unique_ptr<ModelLanes[]> lanes;  // per image
    int threads = 1;  // for every threaded step of the call

    // The pairs come first because the thread count and the sizes of the equations follow from
    // them. Call it once per workspace, as control_count is counted up from its initial 0.
    bool allocate(int image_count, int point_count, const POINT_STRUCT* points) {
        if (!find_measured_pairs(points, point_count, image_count, pairs)) return false;
        threads = threads_for(pairs.pair_count, kPairsPerThread);
        if (!equations.allocate(image_count, pairs, threads)) return false;
        params = zeroed_array<double>(static_cast<std::size_t>(Correction::kParams) * image_count);
        estimates = zeroed_array<Estimate>(static_cast<std::size_t>(point_count));
        measured = zeroed_array<Measured>(pairs.pair_count);
        distances = zeroed_array<double>(static_cast<std::size_t>(point_count));
        for (int k = 0; k < point_count; ++k) control_count += is_control(points[k]);
        controls = zeroed_array<int>(static_cast<std::size_t>(control_count));
        if (!controls) return false;
        for (int k = 0, c = 0; k < point_count; ++k)
            if (is_control(points[k])) controls[c++] = k;
        lanes = zeroed_array<ModelLanes>(static_cast<std::size_t>(image_count));
        if (!params || !estimates || !measured || !distances || !lanes) return false;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        // Pairs are numbered point by point, so each thread fills its own run of measured.
        for (int k = 0; k < point_count; ++k)
            for (std::size_t q = pairs.begin(k); q < pairs.end(k); ++q)
                measured[q] = {points[k].sample[pairs.image[q]], points[k].line[pairs.image[q]]};
        return true;
    }
};

// One control coordinate row: observed minus working value, weight
// (factor / sigma)^2.
template <class Equations>
void add_control_row(Equations& eq, int point, int coordinate, double record, double working,
                     double sigma, double factor, double& sum) {
    // With sigma 0.5 and factor 10, f is 20 and w is 400; a difference of 0.01 then adds 0.04 to
    // the sum.
    const double v = record - working;
    const double f = factor / sigma;
    const double w = f * f;
    eq.add_coordinate_row(point, coordinate, w, v);
    sum += w * (v * v);
}

}  // namespace

// The largest change of a solution in pixels: a parameter that multiplies
// the model's sample or line counts at the image's far edge.
template <class Correction>
double largest_change(const double* x1, const _rpc_2* rpc, int image_count) {
    constexpr int basis = Correction::kBasis;
    double largest = 0.0;
    for (int j = 0; j < image_count; ++j) {
        // The order matches the basis 1, sample, line, and i % basis applies it to both the line
        // and the sample half. With SAMP_OFF and SAMP_SCALE both 5000, a change of 0.000001 in CLS
        // counts as 0.01 pixel.
        const double edge[3] = {1.0, std::fabs(rpc[j].SAMP_OFF) + std::fabs(rpc[j].SAMP_SCALE),
                                std::fabs(rpc[j].LINE_OFF) + std::fabs(rpc[j].LINE_SCALE)};
        for (int i = 0; i < Correction::kParams; ++i)
            largest = std::fmax(largest, std::fabs(x1[Correction::kParams * j + i]) * edge[i % basis]);
    }
    return largest;
}

// A Gauss-Newton scheme: the rows are linearised at the current params and est, and the solution
// is a change to add to both.
template <class Correction>
VORRASK_AVX_CLONES int adjust_block(CLASS_RFM& rfm, int image_count, _rpc_2* rpc, int point_count,
                                    POINT_STRUCT* points, double* sigma0,
                                    const AdjustObserver* observer, double* parameter_sigma) {
    constexpr int m = Correction::kParams;
    // The upper limit matters beyond this function: the normal equations size fixed stack arrays
    // by kMaxBlockImages.
    if (image_count < 1 || image_count > kMaxBlockImages || point_count < 1) return 0;
    if (!rpc || !points || !sigma0) return 0;

    Workspace<Correction> ws;
    if (!ws.allocate(image_count, point_count, points)) return 0;
    // From here on nothing can fail: the caller's records may be written.
    const MeasuredPairs& pairs = ws.pairs;
    auto& eq = ws.equations;
    double* params = ws.params.get();
    Estimate* est = ws.estimates.get();
    const Measured* measured = ws.measured.get();

    // Tie points start from their record coordinates as well, so these serve as the approximation
    // for the first linearisation.
    for (int k = 0; k < point_count; ++k) est[k] = {points[k].lat, points[k].lon, points[k].h};
    // The records' coefficients stay as they are until the end.
    const ModelLanes* lanes = ws.lanes.get();
    for (int j = 0; j < image_count; ++j) prepare_lanes(rpc[j], &ws.lanes[j]);

    // The initial pass clears the record's correction; from here until the final write, params
    // alone carries it. An image without measured control points starts at 0.
    for (int j = 0; j < image_count; ++j) {
        const MeanMisfit mean =
            initial_pass(rfm, rpc[j], j, points, point_count, ws.distances.get(),
                         ws.controls.get(), ws.control_count);
        Correction::start(mean.line, mean.sample, params + m * j);
    }

    // Unknowns of the whole system; the redundancy is rows minus these.
    const double unknowns = static_cast<double>(m) * image_count + 3.0 * point_count;
    const int threads = ws.threads;
    for (int iteration = 0; iteration < kAdjustmentIterations; ++iteration) {
        // Needed in every iteration, not just the first: the sums accumulate, and solve() has left
        // inverses and point solutions in the point blocks.
        eq.clear();

        // Each point's rows on its own: any thread, the same bits.
#pragma omp parallel for schedule(dynamic, 512) num_threads(threads) if (threads > 1)
        for (int k = 0; k < point_count; ++k) {
            const Estimate& e = est[k];
            for (std::size_t q = pairs.begin(k); q < pairs.end(k); ++q) {
                const int j = pairs.image[q];
                const ModelPixels mp = model_pixels_at(rpc[j], lanes[j], e.lat, e.lon, e.h);
                const auto r = Correction::rows(params + m * j, mp, measured[q].sample, measured[q].line);
                eq.add_measurement(k, q, r);
            }
        }
        // These misclosures belong to the values before this iteration's change, and so does the
        // sigma0 derived from them.
        double sum = eq.squared_misclosures();
        // Two rows per pair, three more per control point. For 3 affine images and 100 points
        // measured in all of them, 10 being control, that is 600 + 30 rows against 18 + 300
        // unknowns, a redundancy of 312.
        long long rows = 2 * static_cast<long long>(pairs.pair_count);

        // Must precede solve(), which inverts the point blocks these weights are added to.
        for (int c = 0; c < ws.control_count; ++c) {
            const int k = ws.controls[c];
            const POINT_STRUCT& p = points[k];
            // Coordinates 0, 1 and 2 follow the order of the point partials: latitude, longitude,
            // height.
            add_control_row(eq, k, 0, p.lat, est[k].lat, p.sigma_lat, kHorizontalWeightFactor, sum);
            add_control_row(eq, k, 1, p.lon, est[k].lon, p.sigma_lon, kHorizontalWeightFactor, sum);
            add_control_row(eq, k, 2, p.h, est[k].h, p.sigma_h, kHeightWeightFactor, sum);
            rows += 3;
        }

        eq.solve();

        const double* x1 = eq.image_solution();
        for (int i = 0; i < m * image_count; ++i) params[i] += x1[i];
        // Three additions a point: on one thread (a region would cost more).
        for (int k = 0; k < point_count; ++k) {
            // Back substitution has put the solution where the point's right-hand side was, so it
            // is valid only until the next clear().
            const double* x = eq.point_solution(k);
            est[k].lat += x[0];
            est[k].lon += x[1];
            est[k].h += x[2];
        }

        *sigma0 = std::sqrt(sum / (static_cast<double>(rows) - unknowns));
        if (observer && observer->iteration)
            observer->iteration(observer->context, iteration, *sigma0,
                                largest_change<Correction>(x1, rpc, image_count));
    }

    // A single image gives two rows for a point's three coordinates, so its tie points keep their
    // record values. Control points keep theirs in any block; their estimates are dropped.
    if (image_count >= 2)
        for (int k = 0; k < point_count; ++k)
            if (is_tie(points[k])) {
                points[k].lat = est[k].lat;
                points[k].lon = est[k].lon;
                points[k].h = est[k].h;
            }

    const double s0 = *sigma0;
    // Must follow the last solve() and precede point_cofactor, which reads the inverse from the
    // same array.
    eq.invert_reduced();
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1)
    for (int k = 0; k < point_count; ++k) {
        double q22[9];
        eq.point_cofactor(k, q22);
        // Elements 0, 4 and 8 are the diagonal of the 3 x 3 cofactor matrix. For control points
        // this replaces the a priori sigmas, so it has to wait until the iterations are done, and
        // another call on the same records would weight by the new values.
        points[k].sigma_lat = s0 * std::sqrt(q22[0]);
        points[k].sigma_lon = s0 * std::sqrt(q22[4]);
        points[k].sigma_h = s0 * std::sqrt(q22[8]);
    }

    if (parameter_sigma)
        for (int j = 0; j < image_count; ++j) {
            // Writing the sigmas into an empty record reuses the model's own mapping from
            // parameters to fields. For a shift, the two sigmas of image 2 land at indices 12 and
            // 15.
            double sigma[m];
            for (int i = 0; i < m; ++i) sigma[i] = s0 * std::sqrt(eq.image_cofactor(m * j + i));
            _rpc_2 fields{};
            Correction::write(sigma, fields);
            ImageCorrection::of(fields).to_array(parameter_sigma + ImageCorrection::kCount * j);
        }
    for (int j = 0; j < image_count; ++j) Correction::write(params + m * j, rpc[j]);
    return 1;
}

// The templates are defined in this file, so a further correction model needs its instantiations
// here.
template double largest_change<ShiftCorrection>(const double*, const _rpc_2*, int);
template double largest_change<AffineCorrection>(const double*, const _rpc_2*, int);
template int adjust_block<ShiftCorrection>(CLASS_RFM&, int, _rpc_2*, int, POINT_STRUCT*, double*,
                                           const AdjustObserver*, double*);
template int adjust_block<AffineCorrection>(CLASS_RFM&, int, _rpc_2*, int, POINT_STRUCT*, double*,
                                            const AdjustObserver*, double*);

}  // namespace vorrask::detail
