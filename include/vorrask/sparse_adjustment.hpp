// Block adjustment of any number of images: the same observation rows as the
// legacy adjustments (one image-space correction per image, three ground
// coordinates per point, control coordinates weighted (10 / sigma)^2
// horizontally and (100 / sigma)^2 in height), solved on a sparse reduced
// system, iterated to convergence, with priors that anchor a block without
// control and an iterative reweighting that flags gross errors.
//
// Units and conventions
//   - Ground: latitude and longitude in degrees, height in metres above the
//     ellipsoid. Image: sample (column) and line (row) in pixels, Vorrask's
//     convention (0-based, integer coordinates at pixel centres).
//   - Corrections in the record's order CL0 CLS CLL CS0 CSS CSL: CL0 and CS0
//     in pixels, the four linear terms in pixels per pixel.
//   - An image's record is the delivered model: its coefficients are the
//     bare model the rows use, and its own six correction fields are the
//     delivered correction (zero for a vendor's record). That correction is
//     the centre of the image's priors and the value a fixed image keeps.
//
// The solution
//   Each iteration eliminates every point's three coordinates into a reduced
//   system over the images' corrections whose pattern (which images share a
//   point) is found once per call, orders it once to keep the factor sparse
//   (CHOLMOD's ordering and supernodes), and factors it with a sparse
//   Cholesky on the library's threads. The iterations stop when
//   the largest change of a correction (a linear term taken at the image's
//   far edge) is at most correction_tolerance_px and the largest change of a
//   point at most point_tolerance_m. The posterior standard deviations come
//   from the diagonal blocks of the inverse, found from the last factor
//   (selected inversion, never the full inverse). Results are the same bits
//   for every thread count.
//
// Priors
//   - prior_sigma per correction parameter: the row "parameter = delivered
//     value" with weight 1 / sigma^2 (0: no prior on that parameter).
//     default_prior_sigma() gives the documented defaults.
//   - virtual_control_sigma_px: virtual control points of the delivered
//     model at the nine points of a 3 x 3 grid over the image (the record's
//     offsets and offsets plus or minus scales). A virtual control point's
//     ground coordinates are those the delivered model gives its image point
//     and are held exactly, so it reduces to the row "the correction at that
//     image point equals the delivered one" (sigma in pixels, in line and in
//     sample), which is a prior on the correction parameters whose weight
//     matrix is the sum of b b^T / sigma^2 over the grid, b = (1, sample,
//     line) for the affine correction and b = (1) for the shift.
//   - fixed: the image's correction is held at the delivered one; it has no
//     unknowns, and its measurements still determine the points.
//   - height_prior_sigma per tie point: the row "h = height_prior" with
//     weight 1 / sigma^2 (a DEM's height, looked up by the caller).
//   With priors or a fixed image a block without control is well posed: it
//   stays where the delivered models put it.
//
// Gross errors
//   With robust set, after the plain iterations the measurements are
//   reweighted by Huber's weight (full weight up to huber_k robust standard
//   deviations of the measurement's misclosure, k / |r| beyond) for a few
//   iterations; then rounds of a hard cut: each round flags, in every point
//   with a misclosure beyond cut_k robust standard deviations, the one
//   measurement whose removal lets the point fit its others best (weight 0),
//   takes back flags that the point found without them no longer bears, and
//   iterates to convergence, until a round changes no flag (at most four).
//   The robust standard deviation is the median misclosure length over
//   sqrt(2 ln 2) (the median length of a two-dimensional normal vector). A
//   tie point left with fewer than two measurements leaves the adjustment,
//   its measurements flagged and its sigmas NaN.
//
// Very large blocks
//   Where the factor and its selected inverse would take more memory than
//   factor_memory_budget_bytes (CHOLMOD's symbolic analysis predicts it
//   before any numeric storage is made), no factor is formed: each
//   iteration solves the reduced system by conjugate gradients,
//   preconditioned by the inverse of every image's own diagonal block, to a
//   relative residual of 1e-13, and the iterations still stop at the
//   tolerances above. The posterior sigmas then come from the inverse on
//   the reduced system's pattern found one column at a time, each column by
//   a solve with its unit vector to a relative residual of 1e-8 (the
//   solves spread over the threads): the same sigmas as the factor's to
//   about 1e-10 relative, at a cost of one solve per correction parameter
//   (tens of seconds for a thousand images). The result says which solver
//   ran.
//
// Iterations
//   Near the solution (the last changes below 0.1 px and 1 m) an iteration
//   solves with the factor of an earlier one and converges to the same
//   solution; the sigmas always come from the last iteration's own factor.
#ifndef VORRASK_SPARSE_ADJUSTMENT_HPP
#define VORRASK_SPARSE_ADJUSTMENT_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "correction.hpp"
#include "point_kind.hpp"
#include "vorrask.h"

namespace vorrask {


struct SparseImage {
    _rpc_2 rpc{};  // the delivered model (see above)
    bool fixed = false;
    // A priori standard deviations of the six correction parameters in the
    // record's order (0: none). The shift model reads CL0 and CS0 only.
    std::array<double, 6> prior_sigma{};
    double virtual_control_sigma_px = 0;  // 0: none
};

struct SparsePoint {
    PointKind kind = PointKind::Tie;
    double lat = 0, lon = 0, h = 0;  // control, check: known; tie: start values
    // Control points: a priori standard deviations (degrees, degrees, metres).
    double sigma_lat = 0, sigma_lon = 0, sigma_h = 0;
    // Tie points: an optional height observation (metres; sigma 0: none).
    double height_prior = 0, height_prior_sigma = 0;
};

// One measured image point: 24 bytes. A block's measurements are
// point-major: ascending point, and within a point ascending image, each
// (point, image) at most once.
struct SparseMeasurement {
    std::int32_t point = 0;
    std::int32_t image = 0;
    double sample = 0, line = 0;
};

// The block, by reference to the caller's arrays (they must outlive the call).
struct SparseBlockView {
    const SparseImage* images = nullptr;
    std::size_t image_count = 0;
    const SparsePoint* points = nullptr;
    std::size_t point_count = 0;
    const SparseMeasurement* measurements = nullptr;
    std::size_t measurement_count = 0;
    const double* weights = nullptr;  // per measurement (>= 0); null: all 1
};

// Reported after each iteration.
struct SparseIteration {
    int iteration = 0;  // 1-based, over all stages
    double sigma0 = 0;  // pixels, from this iteration's misclosures
    double correction_change_px = 0;
    double point_change_m = 0;
};

struct SparseAdjustOptions {
    CorrectionModel model = CorrectionModel::Affine;
    int max_iterations = 50;  // per stage (plain, Huber, after the cut)
    double correction_tolerance_px = 1e-10;
    double point_tolerance_m = 1e-6;
    bool robust = false;
    double huber_k = 2.0;
    double cut_k = 5.0;
    // A block with neither control, fixed images nor priors has no datum;
    // it is refused unless floating is set.
    bool floating = false;
    int threads = 0;  // 0: the library's thread count, one per 4000 measurements at most
    // The most memory the reduced system's factor and its selected inverse
    // may take, bytes; beyond it the reduced systems are solved by
    // conjugate gradients (see above). 0: a quarter of the physical memory.
    double factor_memory_budget_bytes = 0;
    std::function<void(const SparseIteration&)> on_iteration;  // may be empty
};

// How the reduced systems were solved.
enum class ReducedSolver : std::int8_t { Cholesky = 0, ConjugateGradients = 1 };

// Wall time of the call's phases, seconds (summed over the iterations).
struct SparsePhaseSeconds {
    double check = 0;      // the input checked, start values and priors
    double pattern = 0;    // the reduced system's pattern from co-visibility
    double analyse = 0;    // its ordering and symbolic analysis
    double rows = 0;       // the measurements' rows and robust weights
    double points = 0;     // the points' parts
    double reduce = 0;     // the reduced system formed (points eliminated)
    double factor = 0;     // its factorisations
    double solve = 0;      // its solutions (conjugate gradients: all their work)
    double update = 0;     // back substitution and the updates
    double inverse = 0;    // the inverse on the pattern (selected inversion)
    double posterior = 0;  // the sigmas from it, and the check points
};

struct SparseAdjustResult {
    // Per image, the record's order; fixed images hold the delivered
    // correction and sigma 0.
    std::vector<std::array<double, 6>> correction;
    std::vector<std::array<double, 6>> correction_sigma;
    // Per point: the adjusted coordinates (control points' too; check points
    // intersected with the adjusted models) and their posterior standard
    // deviations (degrees, degrees, metres).
    std::vector<std::array<double, 3>> point;
    std::vector<std::array<double, 3>> point_sigma;
    // Per measurement: 1 where the robust cut flagged it.
    std::vector<std::uint8_t> outlier;
    std::size_t outlier_count = 0;
    double sigma0 = 0;  // pixels, the last iteration's
    int iterations = 0;
    bool converged = false;
    double last_correction_change_px = 0;
    double last_point_change_m = 0;
    ReducedSolver reduced_solver = ReducedSolver::Cholesky;
    double predicted_factor_bytes = 0;  // the factor and its selected inverse
    long long cg_iterations = 0;        // conjugate gradient steps, sigmas' solves included
    SparsePhaseSeconds phase_seconds;
};

// Throws vorrask::Error naming the image, point or measurement of bad input
// (an index out of range, measurements not point-major, a non-finite
// value, a control sigma that is not positive, a tie point with fewer than
// two measurements and no height prior, a block without a datum), and for a
// singular or non-finite solution.
VORRASK_API SparseAdjustResult adjust_sparse(const SparseBlockView& block,
                                             const SparseAdjustOptions& options);

// Default a priori sigmas of one image's correction parameters: CL0 and CS0
// the bias error in pixels (err_bias_m, the file's ERR_BIAS in metres, over
// the ground sample distance the record implies; 10 pixels where the file
// gives none or 0), the linear terms 1e-4 pixels per pixel (one pixel
// across a 10,000 pixel image).
VORRASK_API std::array<double, 6> default_prior_sigma(
    const _rpc_2& rpc, double err_bias_m = std::numeric_limits<double>::quiet_NaN());

}  // namespace vorrask

#endif
