// The sparse block adjustment's entry: the input checked, the start values
// and priors, the stages of the iterations (sparse_engine.h).
#include "vorrask/sparse_adjustment.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "adjustment/block_adjustment.h"
#include "adjustment/sparse_engine.h"
#include "rfm/thread_share.h"
#include "vorrask/threads.hpp"

namespace vorrask {

namespace detail {

namespace {

// Changes of the last iteration below which the next one solves with the
// factor it has (pixels, metres).
constexpr double kReuseFactorBelowPx = 0.1;
constexpr double kReuseFactorBelowM = 1.0;
// Measurements per thread, from which threads pay for their regions.
constexpr std::size_t kMeasurementsPerThread = 4000;
// Where the Huber stage stops: the weights change with the misclosures, so
// it converges slowly; the stage after the cut converges in full.
constexpr double kHuberCorrectionTolerance = 1e-4;
constexpr double kHuberPointTolerance = 1e-3;
// At most this many rounds of flagging after the Huber stage.
constexpr int kCutRounds = 4;
// The Huber stage only prepares the cut: a few iterations.
constexpr int kHuberIterations = 5;
// The grid of virtual control points: offset and offset +- scale.
constexpr int kVirtualGrid = 3;
// The default budget of the factor: this share of the physical memory.
constexpr double kFactorShareOfMemory = 0.25;

// Where sysconf cannot tell (it returns -1), the answer is infinity: a quarter of it is still
// infinite, no predicted factor size exceeds it, and the default budget then never turns the solve
// to conjugate gradients.
double physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page)
                                 : std::numeric_limits<double>::infinity();
}

}  // namespace

// Besides testing the block, this builds the index that prepare() and the later steps read:
// point_first_ and image_of_. The tests are ordered so that counts and array pointers are looked
// at before any element is, and a measurement's point number before it is used as an index.
template <class Correction>
void SparseAdjustment<Correction>::check_input() {
    // The range tests below read the block's own counts, not these int copies, so that a count too
    // large for an int is not hidden by the narrowing.
    images_ = static_cast<int>(b_.image_count);
    points_ = static_cast<int>(b_.point_count);
    measurements_ = b_.measurement_count;
    if (b_.image_count < 1 || b_.image_count > 0x7fffffff) fail_adjustment("a block needs at least one image");
    if (b_.point_count < 1 || b_.point_count > 0x7fffffff) fail_adjustment("a block needs at least one point");
    if (!b_.images || !b_.points || (measurements_ && !b_.measurements)) fail_adjustment("a block array is missing");
    if (o_.max_iterations < 1) fail_adjustment("max_iterations must be at least 1");
    // Written as !(x >= 0) so that NaN is refused along with negative numbers. Infinity passes,
    // and 0 asks for the default share of the physical memory in prepare().
    if (!(o_.factor_memory_budget_bytes >= 0))
        fail_adjustment("factor_memory_budget_bytes must be a non-negative number");
    if (!(o_.correction_tolerance_px >= 0) || !(o_.point_tolerance_m >= 0))
        fail_adjustment("the convergence tolerances must be non-negative numbers");
    if (o_.robust && !(o_.huber_k > 0 && o_.cut_k > 0 && finite(o_.huber_k) && finite(o_.cut_k)))
        fail_adjustment("huber_k and cut_k must be positive numbers");
    for (int j = 0; j < images_; ++j) {
        const SparseImage& im = b_.images[j];
        for (int i = 0; i < 6; ++i)
            if (!finite(im.prior_sigma[i]) || im.prior_sigma[i] < 0)
                fail_adjustment("image " + std::to_string(j) + ": prior sigma of " + ImageCorrection::kNames[i] +
                     " is not a non-negative number");
        if (!finite(im.virtual_control_sigma_px) || im.virtual_control_sigma_px < 0)
            fail_adjustment("image " + std::to_string(j) + ": the virtual control sigma is not a non-negative number");
    }
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        const auto at = [k] { return "point " + std::to_string(k) + ": "; };
        if (!finite(p.lat) || !finite(p.lon) || !finite(p.h)) fail_adjustment(at() + "a coordinate is not finite");
        if (p.kind == PointKind::Control &&
            !(p.sigma_lat > 0 && p.sigma_lon > 0 && p.sigma_h > 0 && finite(p.sigma_lat) &&
              finite(p.sigma_lon) && finite(p.sigma_h)))
            fail_adjustment(at() + "a control point's sigmas must be positive");
        // A sigma of 0 means that there is no height prior, so the prior itself may then hold
        // anything, even NaN.
        if (!finite(p.height_prior_sigma) || p.height_prior_sigma < 0 ||
            (p.height_prior_sigma > 0 && !finite(p.height_prior)))
            fail_adjustment(at() + "the height prior is not a number with a non-negative sigma");
    }
    point_first_.assign(static_cast<std::size_t>(points_) + 1, 0);
    image_of_.resize(measurements_);
    for (std::size_t q = 0; q < measurements_; ++q) {
        const SparseMeasurement& e = b_.measurements[q];
        const auto at = [q] { return "measurement " + std::to_string(q) + ": "; };
        if (e.point < 0 || e.point >= points_)
            fail_adjustment(at() + "point " + std::to_string(e.point) + " is not among the " + std::to_string(points_));
        if (e.image < 0 || e.image >= images_)
            fail_adjustment(at() + "image " + std::to_string(e.image) + " is not among the " + std::to_string(images_));
        if (!finite(e.sample) || !finite(e.line)) fail_adjustment(at() + "the sample or line is not finite");
        // A weight of 0 is accepted; without a weights array each measurement gets 1 in prepare().
        if (b_.weights && !(b_.weights[q] >= 0 && finite(b_.weights[q])))
            fail_adjustment(at() + "the weight is not a non-negative number");
        if (q > 0) {
            const SparseMeasurement& p = b_.measurements[q - 1];
            // This order puts the measurements of a point side by side, which the ranges in
            // point_first_ depend on, and the <= also refuses a repeat. After (point 3, image 5),
            // (3, 5) and (3, 4) fail, while (3, 6) and (4, 0) pass.
            if (e.point < p.point || (e.point == p.point && e.image <= p.image))
                fail_adjustment(at() + "measurements must be in ascending point, then ascending image, each once");
        }
        // Counted one place further on, so that the running sum below turns counts into first
        // positions.
        ++point_first_[static_cast<std::size_t>(e.point) + 1];
        image_of_[q] = e.image;
    }
    // From here point k has the measurements point_first_[k] up to, but without, point_first_[k +
    // 1]. With four points measured 2, 1, 0 and 1 times, the counts 0 2 1 0 1 become 0 2 3 3 4,
    // and point 2 has the empty range from 3 to 3.
    for (int k = 0; k < points_; ++k) point_first_[k + 1] += point_first_[k];
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        const std::size_t n = point_first_[k + 1] - point_first_[k];
        // One measurement gives two equations, line and sample, for three coordinates; a height
        // prior supplies the third. A control point needs no measurement at all, and for a check
        // point a height prior does not stand in for the second one.
        if (p.kind == PointKind::Tie && n < 2 && !(n == 1 && p.height_prior_sigma > 0))
            fail_adjustment("point " + std::to_string(k) + ": a tie point needs two measurements (or one and a height prior)");
        if (p.kind == PointKind::Check && n < 2)
            fail_adjustment("point " + std::to_string(k) + ": a check point needs two measurements");
    }
}

// Runs once, after check_input(), whose index it reads. free_count_, free_image_ and fixed_rows_
// are added to here and not reset, so a second call on the same object would count the same images
// and rows again.
template <class Correction>
void SparseAdjustment<Correction>::prepare() {
    threads_ = o_.threads > 0 ? o_.threads : threads_for(measurements_, kMeasurementsPerThread);
    rpc_.resize(images_);
    lanes_.resize(images_);
    params_.assign(static_cast<std::size_t>(m) * images_, 0.0);
    centre_.assign(static_cast<std::size_t>(m) * images_, 0.0);
    image_free_.assign(images_, -1);
    for (int j = 0; j < images_; ++j) {
        rpc_[j] = b_.images[j].rpc;
        // The delivered correction in the model's parameters: the shift
        // keeps CL0 and CS0.
        const ImageCorrection delivered = ImageCorrection::of(rpc_[j]);
        double six[6];
        delivered.to_array(six);
        double* c = &centre_[static_cast<std::size_t>(m) * j];
        if (m == 6) {
            std::copy(six, six + 6, c);
        } else {
            c[0] = six[ImageCorrection::CL0];
            c[1] = six[ImageCorrection::CS0];
        }
        // The delivered correction has to be read into centre_ before this clears it. The lanes
        // are prepared from the cleared record, so params_ stands for the whole correction and not
        // for an addition to the delivered one.
        ImageCorrection::clear(rpc_[j]);
        prepare_lanes(rpc_[j], &lanes_[j]);
        // image_free_ leads from an image to its place among the free ones (-1 where it is fixed)
        // and free_image_ leads back. Of three images with the middle one fixed, image_free_ is 0,
        // -1, 1 and free_image_ is 0, 2.
        if (!b_.images[j].fixed) {
            image_free_[j] = free_count_++;
            free_image_.push_back(j);
        }
    }

    used_.assign(points_, 0);
    bool has_control = false;
    for (int k = 0; k < points_; ++k) {
        used_[k] = b_.points[k].kind != PointKind::Check;
        has_control = has_control || b_.points[k].kind == PointKind::Control;
    }
    bool has_prior = false;
    for (int j = 0; j < images_; ++j) {
        const SparseImage& im = b_.images[j];
        // One such image is enough for the whole block. Priors on the linear terms alone do not
        // count, since they leave the shifts undetermined.
        has_prior = has_prior || im.fixed || im.virtual_control_sigma_px > 0 ||
                    im.prior_sigma[ImageCorrection::CL0] > 0 || im.prior_sigma[ImageCorrection::CS0] > 0;
    }
    if (!has_control && !has_prior && !o_.floating)
        fail_adjustment("the block has no control point, no fixed image and no prior on the corrections, so nothing "
             "holds it in place; give priors or fix an image (or let it float)");

    // Start values: where an image is free and measures control points, its
    // shift starts at their mean misfit under the bare model (the other
    // terms at 0), as the legacy adjustments start; elsewhere at the
    // delivered correction.
    std::vector<double> sum_dl(images_, 0.0), sum_ds(images_, 0.0);
    std::vector<int> count(images_, 0);
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        if (p.kind != PointKind::Control) continue;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            // Misfits are summed for fixed images too, but the loop below does not use them: a
            // fixed image stays at its delivered correction.
            const int j = image_of_[q];
            const ModelPixels mp = model_pixels_at(rpc_[j], lanes_[j], p.lat, p.lon, p.h);
            sum_dl[j] += b_.measurements[q].line - mp.at.line;
            sum_ds[j] += b_.measurements[q].sample - mp.at.samp;
            ++count[j];
        }
    }
    for (int j = 0; j < images_; ++j) {
        double* p = &params_[static_cast<std::size_t>(m) * j];
        const double* c = &centre_[static_cast<std::size_t>(m) * j];
        // Misfits are measured minus modelled, so their mean is the shift that the model lacks:
        // two control measurements with line misfits of 2 and 3 pixels start the line shift at
        // 2.5.
        if (image_free_[j] >= 0 && count[j] > 0) {
            std::fill(p, p + m, 0.0);
            Correction::start(sum_dl[j] / count[j], sum_ds[j] / count[j], p);
        } else {
            std::copy(c, c + m, p);
        }
    }

    // The virtual control points' weights b b^T / sigma^2, per free image.
    vc_info_.assign(static_cast<std::size_t>(kBasis) * kBasis * free_count_, 0.0);
    for (int f = 0; f < free_count_; ++f) {
        const int j = free_image_[f];
        const double s = b_.images[j].virtual_control_sigma_px;
        // A sigma of 0 means no virtual control; the image's block of vc_info_ then stays zero and
        // adds no rows.
        if (!(s > 0)) continue;
        const _rpc_2& r = rpc_[j];
        double* info = &vc_info_[static_cast<std::size_t>(kBasis) * kBasis * f];
        for (int gl = 0; gl < kVirtualGrid; ++gl)
            for (int gs = 0; gs < kVirtualGrid; ++gs) {
                const double line = r.LINE_OFF + (gl - 1) * r.LINE_SCALE;
                const double samp = r.SAMP_OFF + (gs - 1) * r.SAMP_SCALE;
                const double b[3] = {1.0, samp, line};
                // The sum over the nine grid points depends on the record and the sigma alone, so
                // it is formed once, before the iterations. With a sigma of 2 pixels its first
                // element becomes 9 / 4 = 2.25.
                for (int a = 0; a < kBasis; ++a)
                    for (int c = 0; c < kBasis; ++c) info[a * kBasis + c] += b[a] * b[c] / (s * s);
            }
        // Each virtual point counts as two equations, line and sample: 18 per image. fixed_rows_
        // gathers the equations that do not come from measurements.
        fixed_rows_ += 2.0 * kVirtualGrid * kVirtualGrid;
    }
    for (int f = 0; f < free_count_; ++f) {
        const int j = free_image_[f];
        for (int i = 0; i < m; ++i) {
            // Prior sigmas are stored for all six terms, so under the shift model parameters 0 and
            // 1 have to be led to CL0 and CS0.
            const int field = m == 6 ? i : (i == 0 ? ImageCorrection::CL0 : ImageCorrection::CS0);
            if (b_.images[j].prior_sigma[field] > 0) fixed_rows_ += 1;
        }
    }
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        if (p.kind == PointKind::Control) fixed_rows_ += 3;
        // A height prior on a control or check point is not counted.
        if (p.kind == PointKind::Tie && p.height_prior_sigma > 0) fixed_rows_ += 1;
    }

    state_.resize(points_);
    for (int k = 0; k < points_; ++k) {
        state_[k].est[0] = b_.points[k].lat;
        state_[k].est[1] = b_.points[k].lon;
        state_[k].est[2] = b_.points[k].h;
    }
    // new Rows[n] without parentheses does not zero plain members, so a row has to be written
    // before it is read.
    rows_.reset(new Rows[measurements_ > 0 ? measurements_ : 1]);
    weight_.resize(measurements_);
    for (std::size_t q = 0; q < measurements_; ++q) weight_[q] = b_.weights ? b_.weights[q] : 1.0;
    outlier_.assign(measurements_, 0);

    {
        PhaseTimer timer(phase_.pattern);
        find_reduced_pattern(m, image_free_, free_count_, point_first_, image_of_, used_, threads_, pattern_,
                             by_image_);
    }
    const int order = m * free_count_;
    PhaseTimer timer(phase_.analyse);
    // With 64 GB of physical memory and no budget given, the factor may take 16 GB.
    const double budget = o_.factor_memory_budget_bytes > 0 ? o_.factor_memory_budget_bytes
                                                            : kFactorShareOfMemory * physical_memory_bytes();
    // False means that memory or the analysis failed. A factor over the budget is not a failure:
    // analyse() returns true, has dropped the factor, and over_budget() tells. With no free image
    // the order is 0 and no solver is set up.
    if (order > 0 && !cholesky_.analyse(order, pattern_.columns.data(), pattern_.rows.data(), budget))
        fail_adjustment("the memory for the reduced system cannot be obtained");
    use_cg_ = order > 0 && cholesky_.over_budget();
    if (use_cg_) cg_.prepare(pattern_);
    u1_.assign(order, 0.0);
    x1_.assign(order, 0.0);
}

template <class Correction>
SparseAdjustResult SparseAdjustment<Correction>::run() {
    {
        PhaseTimer timer(phase_.check);
        check_input();
        prepare();
    }
    // The block above has to close first, so that its timer has added its time before the parts
    // are taken off.
    phase_.check -= phase_.pattern + phase_.analyse;  // prepare's own time, less what it timed apart
    SparseAdjustResult r;
    int iteration = 0;
    double change = 0.0, point_change = 0.0;
    bool converged = false;
    // The plain stage; with robust, the Huber stage, then rounds of the cut:
    // each round flags anew from the misclosures at its start and converges,
    // until a round starts without a change of the flags.
    struct Round {
        Stage stage;
        int round;
    };
    std::vector<Round> rounds = {{Stage::Plain, 0}};
    if (o_.robust) {
        rounds.push_back({Stage::Huber, 0});
        for (int c = 0; c < kCutRounds; ++c) rounds.push_back({Stage::Cut, c});
    }
    for (const Round& round : rounds) {
        const Stage stage = round.stage;
        // Before the cut only a start is needed.
        const bool loose = stage == Stage::Huber || (stage == Stage::Plain && o_.robust);
        // The larger tolerance wins: if 1e-6 is asked for, a loose stage stops at 1e-4, and if
        // 1e-2 is asked for, at 1e-2.
        const double correction_tolerance =
            loose ? std::fmax(kHuberCorrectionTolerance, o_.correction_tolerance_px)
                                  : o_.correction_tolerance_px;
        const double point_tolerance =
            loose ? std::fmax(kHuberPointTolerance, o_.point_tolerance_m) : o_.point_tolerance_m;
        // Reset per stage, so the result's converged speaks of the last stage run, and the test
        // after the loop sees the flag changes of this round alone.
        converged = false;
        flags_changed_ = false;
        // max_iterations holds per stage, not for the whole run: with robust and a limit of 10, up
        // to 10 + 5 + 4 x 10 = 55 iterations can run.
        const int most = stage == Stage::Huber ? std::min(kHuberIterations, o_.max_iterations) : o_.max_iterations;
        for (int it = 0; it < most; ++it) {
            // Both changes must be small to keep the factor: 0.05 px with points still moving 2 m
            // asks for a new one, and so does NaN, which fails the comparisons. The changes carry
            // over between stages; it == 0 tells iterate() that a stage begins.
            const bool refactor = !(change <= kReuseFactorBelowPx && point_change <= kReuseFactorBelowM);
            change = iterate(stage, it == 0, refactor, &point_change);
            ++iteration;
            if (o_.on_iteration) {
                SparseIteration report;
                report.iteration = iteration;
                report.sigma0 = sigma0_;
                report.correction_change_px = change;
                report.point_change_m = point_change;
                o_.on_iteration(report);
            }
            if (change <= correction_tolerance && point_change <= point_tolerance) {
                converged = true;
                break;
            }
        }
        // Round 0 does not end the loop, even if it changes no flag: its flags rest on the Huber
        // stage's misclosures, and the next round flags from those of the cut's own solution.
        if (stage == Stage::Cut && round.round > 0 && !flags_changed_) break;
    }

    r.correction.assign(images_, {});
    r.correction_sigma.assign(images_, {});
    for (int j = 0; j < images_; ++j) {
        // The parameters go through a zeroed record and are read back as the six terms, so both
        // models report in the same layout.
        _rpc_2 fields{};
        Correction::write(&params_[static_cast<std::size_t>(m) * j], fields);
        ImageCorrection::of(fields).to_array(r.correction[j].data());
    }
    r.point.resize(points_);
    r.point_sigma.resize(points_);
    for (int k = 0; k < points_; ++k) r.point[k] = {state_[k].est[0], state_[k].est[1], state_[k].est[2]};
    {
        PhaseTimer timer(phase_.posterior);
        posterior(r);
        intersect_check_points(r);
    }
    phase_.posterior -= phase_.inverse;  // timed apart
    r.outlier = outlier_;
    r.outlier_count = static_cast<std::size_t>(std::count(outlier_.begin(), outlier_.end(), 1));
    r.sigma0 = sigma0_;
    r.iterations = iteration;
    r.converged = converged;
    r.last_correction_change_px = change;
    r.last_point_change_m = point_change;
    r.reduced_solver = use_cg_ ? ReducedSolver::ConjugateGradients : ReducedSolver::Cholesky;
    // Set for conjugate gradients too, as analyse() stores the prediction before it drops the
    // factor.
    r.predicted_factor_bytes = cholesky_.predicted_bytes();
    r.cg_iterations = cg_iterations_;
    r.phase_seconds = phase_;
    return r;
}

// The member templates above are defined in this source file, so they are instantiated here for
// both models; a further Correction needs its own line.
template class SparseAdjustment<ShiftCorrection>;
template class SparseAdjustment<AffineCorrection>;

}  // namespace detail

// Failed allocations and oversized containers leave as Error. Exceptions of other types, such as
// one thrown by the caller's on_iteration, pass through unchanged.
SparseAdjustResult adjust_sparse(const SparseBlockView& block, const SparseAdjustOptions& options) {
    try {
        if (options.model == CorrectionModel::Shift)
            return detail::SparseAdjustment<detail::ShiftCorrection>(block, options).run();
        return detail::SparseAdjustment<detail::AffineCorrection>(block, options).run();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Error("sparse block adjustment: the memory for the block cannot be obtained");
    } catch (const std::length_error& e) {
        throw Error(std::string("sparse block adjustment: ") + e.what());
    }
}

std::array<double, 6> default_prior_sigma(const _rpc_2& rpc, double err_bias_m) {
    // The ground sample distance the record implies: the metres its
    // latitude range spans over the lines that span it.
    const double metres_per_pixel =
        std::fabs(rpc.LAT_SCALE) * detail::kDegree * detail::kEarthRadius / std::fabs(rpc.LINE_SCALE);
    // The fallback in pixels, kept where the bias is missing, not positive or not finite, or where
    // a zero scale makes the pixel size zero, infinite or NaN. Otherwise a bias of 5 m at 0.5 m
    // per pixel gives 10 pixels, and at 2 m per pixel 2.5.
    double shift = 10.0;
    if (std::isfinite(err_bias_m) && err_bias_m > 0 && std::isfinite(metres_per_pixel) && metres_per_pixel > 0)
        shift = err_bias_m / metres_per_pixel;
    std::array<double, 6> s{};
    s[ImageCorrection::CL0] = s[ImageCorrection::CS0] = shift;
    // Pixels per pixel: over 10000 pixels, one sigma of a linear term moves the image position by
    // 1 pixel.
    s[ImageCorrection::CLS] = s[ImageCorrection::CLL] = 1e-4;
    s[ImageCorrection::CSS] = s[ImageCorrection::CSL] = 1e-4;
    return s;
}

}  // namespace vorrask

