// The sparse block adjustment: the rows of the correction models
// (correction_models.h), every point eliminated into the reduced image
// system of sparse_pattern.h, factored by sparse_cholesky.h.
//
// Threads: the rows and the point parts are formed per point, the reduced
// system per block row (each row's elements take their terms point by point
// in ascending order, whichever thread forms the row), the back
// substitution per point, and every sum over points runs in point order on
// one thread, so the results are the same bits for any thread count.
#include "vorrask/sparse_adjustment.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "adjustment/block_adjustment.h"
#include "adjustment/correction_models.h"
#include "adjustment/sparse_cholesky.h"
#include "adjustment/sparse_pattern.h"
#include "rfm/instruction_sets.h"
#include "rfm/linalg.h"
#include "rfm/thread_share.h"
#include "vorrask/rpc_model.hpp"
#include "vorrask/threads.hpp"

namespace vorrask {

namespace detail {

namespace {

// Metres per radian on the sphere the point changes are measured on.
constexpr double kEarthRadius = 6378137.0;
constexpr double kDegree = 3.14159265358979323846 / 180.0;
// The median length of a two-dimensional standard normal vector.
constexpr double kMedianNormalLength = 1.1774100225154747;  // sqrt(2 ln 2)
// Changes of the last iteration below which the next one solves with the
// factor it has (pixels, metres).
constexpr double kReuseFactorBelowPx = 0.1;
constexpr double kReuseFactorBelowM = 1.0;
// How far ahead the reduction fetches an image's next measurements.
constexpr std::size_t kFetchAhead = 6;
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

[[noreturn]] void fail(const std::string& what) { throw Error("sparse block adjustment: " + what); }

bool finite(double v) { return std::isfinite(v); }

enum class Stage { Plain, Huber, Cut };

template <class Correction>
class SparseAdjustment {
public:
    static constexpr int m = Correction::kParams;
    static constexpr int kBasis = Correction::kBasis;
    using Rows = MeasurementRows<kBasis>;

    SparseAdjustment(const SparseBlockView& block, const SparseAdjustOptions& options)
        : b_(block), o_(options) {}

    SparseAdjustResult run();

private:
    struct PointState {
        double q[9];   // N22, then its inverse
        double u2[3];  // U2, then the point's correction
        double est[3];
        double squares;  // this iteration's weighted squared misclosures
    };

    void check_input();
    void prepare();
    double iterate(Stage stage, bool first_of_stage, bool refactor, double* point_change);
    void factorise();
    void form_rows();
    void robust_weights(Stage stage, bool first_of_stage);
    std::size_t worst_to_leave_out(int k, std::size_t largest) const;
    void point_parts();
    void reduce_row(int f);
    void back_substitute(int k);
    void posterior(SparseAdjustResult& r);
    void intersect_check_points(SparseAdjustResult& r);
    double weight(std::size_t q) const { return weight_[q]; }

    const SparseBlockView& b_;
    const SparseAdjustOptions& o_;
    int threads_ = 1;
    int images_ = 0, points_ = 0;
    std::size_t measurements_ = 0;

    std::vector<_rpc_2> rpc_;  // the bare models
    std::vector<ModelLanes> lanes_;
    std::vector<double> params_;   // m per image
    std::vector<double> centre_;   // the delivered correction, m per image
    std::vector<int> image_free_;  // free index or -1
    std::vector<int> free_image_;  // image of each free index
    int free_count_ = 0;
    std::vector<std::size_t> point_first_;
    std::vector<std::int32_t> image_of_;
    std::vector<std::uint8_t> used_;  // points in the adjustment (not check points)
    std::vector<PointState> state_;
    std::unique_ptr<Rows[]> rows_;  // per measurement, written by form_rows before any read
    std::vector<double> weight_;   // caller's weight times the robust weight
    std::vector<std::uint8_t> outlier_;
    std::vector<double> vc_info_;  // per free image: Basis x Basis virtual control weights
    ReducedPattern pattern_;
    ImageMeasurements by_image_;
    SparseCholesky cholesky_;
    std::vector<double> u1_, x1_;
    double sigma0_ = 0;
    double fixed_rows_ = 0;  // rows that do not change: priors, control coordinates
    long long last_rows_ = 0;
    int last_used_points_ = 0;
    bool flags_changed_ = false;
    bool factored_ = false;        // a factor exists
    bool factor_current_ = false;  // it is the last iteration's system's
};

template <class Correction>
void SparseAdjustment<Correction>::check_input() {
    images_ = static_cast<int>(b_.image_count);
    points_ = static_cast<int>(b_.point_count);
    measurements_ = b_.measurement_count;
    if (b_.image_count < 1 || b_.image_count > 0x7fffffff) fail("a block needs at least one image");
    if (b_.point_count < 1 || b_.point_count > 0x7fffffff) fail("a block needs at least one point");
    if (!b_.images || !b_.points || (measurements_ && !b_.measurements)) fail("a block array is missing");
    if (o_.max_iterations < 1) fail("max_iterations must be at least 1");
    if (!(o_.correction_tolerance_px >= 0) || !(o_.point_tolerance_m >= 0))
        fail("the convergence tolerances must be non-negative numbers");
    if (o_.robust && !(o_.huber_k > 0 && o_.cut_k > 0 && finite(o_.huber_k) && finite(o_.cut_k)))
        fail("huber_k and cut_k must be positive numbers");
    for (int j = 0; j < images_; ++j) {
        const SparseImage& im = b_.images[j];
        for (int i = 0; i < 6; ++i)
            if (!finite(im.prior_sigma[i]) || im.prior_sigma[i] < 0)
                fail("image " + std::to_string(j) + ": prior sigma of " + ImageCorrection::kNames[i] +
                     " is not a non-negative number");
        if (!finite(im.virtual_control_sigma_px) || im.virtual_control_sigma_px < 0)
            fail("image " + std::to_string(j) + ": the virtual control sigma is not a non-negative number");
    }
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        const auto at = [k] { return "point " + std::to_string(k) + ": "; };
        if (!finite(p.lat) || !finite(p.lon) || !finite(p.h)) fail(at() + "a coordinate is not finite");
        if (p.kind == PointKind::Control &&
            !(p.sigma_lat > 0 && p.sigma_lon > 0 && p.sigma_h > 0 && finite(p.sigma_lat) &&
              finite(p.sigma_lon) && finite(p.sigma_h)))
            fail(at() + "a control point's sigmas must be positive");
        if (!finite(p.height_prior_sigma) || p.height_prior_sigma < 0 ||
            (p.height_prior_sigma > 0 && !finite(p.height_prior)))
            fail(at() + "the height prior is not a number with a non-negative sigma");
    }
    point_first_.assign(static_cast<std::size_t>(points_) + 1, 0);
    image_of_.resize(measurements_);
    for (std::size_t q = 0; q < measurements_; ++q) {
        const SparseMeasurement& e = b_.measurements[q];
        const auto at = [q] { return "measurement " + std::to_string(q) + ": "; };
        if (e.point < 0 || e.point >= points_)
            fail(at() + "point " + std::to_string(e.point) + " is not among the " + std::to_string(points_));
        if (e.image < 0 || e.image >= images_)
            fail(at() + "image " + std::to_string(e.image) + " is not among the " + std::to_string(images_));
        if (!finite(e.sample) || !finite(e.line)) fail(at() + "the sample or line is not finite");
        if (b_.weights && !(b_.weights[q] >= 0 && finite(b_.weights[q])))
            fail(at() + "the weight is not a non-negative number");
        if (q > 0) {
            const SparseMeasurement& p = b_.measurements[q - 1];
            if (e.point < p.point || (e.point == p.point && e.image <= p.image))
                fail(at() + "measurements must be in ascending point, then ascending image, each once");
        }
        ++point_first_[static_cast<std::size_t>(e.point) + 1];
        image_of_[q] = e.image;
    }
    for (int k = 0; k < points_; ++k) point_first_[k + 1] += point_first_[k];
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        const std::size_t n = point_first_[k + 1] - point_first_[k];
        if (p.kind == PointKind::Tie && n < 2 && !(n == 1 && p.height_prior_sigma > 0))
            fail("point " + std::to_string(k) + ": a tie point needs two measurements (or one and a height prior)");
        if (p.kind == PointKind::Check && n < 2)
            fail("point " + std::to_string(k) + ": a check point needs two measurements");
    }
}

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
        ImageCorrection::clear(rpc_[j]);
        prepare_lanes(rpc_[j], &lanes_[j]);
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
        has_prior = has_prior || im.fixed || im.virtual_control_sigma_px > 0 ||
                    im.prior_sigma[ImageCorrection::CL0] > 0 || im.prior_sigma[ImageCorrection::CS0] > 0;
    }
    if (!has_control && !has_prior && !o_.floating)
        fail("the block has no control point, no fixed image and no prior on the corrections, so nothing "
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
        if (!(s > 0)) continue;
        const _rpc_2& r = rpc_[j];
        double* info = &vc_info_[static_cast<std::size_t>(kBasis) * kBasis * f];
        for (int gl = 0; gl < kVirtualGrid; ++gl)
            for (int gs = 0; gs < kVirtualGrid; ++gs) {
                const double line = r.LINE_OFF + (gl - 1) * r.LINE_SCALE;
                const double samp = r.SAMP_OFF + (gs - 1) * r.SAMP_SCALE;
                const double b[3] = {1.0, samp, line};
                for (int a = 0; a < kBasis; ++a)
                    for (int c = 0; c < kBasis; ++c) info[a * kBasis + c] += b[a] * b[c] / (s * s);
            }
        fixed_rows_ += 2.0 * kVirtualGrid * kVirtualGrid;
    }
    for (int f = 0; f < free_count_; ++f) {
        const int j = free_image_[f];
        for (int i = 0; i < m; ++i) {
            const int field = m == 6 ? i : (i == 0 ? ImageCorrection::CL0 : ImageCorrection::CS0);
            if (b_.images[j].prior_sigma[field] > 0) fixed_rows_ += 1;
        }
    }
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        if (p.kind == PointKind::Control) fixed_rows_ += 3;
        if (p.kind == PointKind::Tie && p.height_prior_sigma > 0) fixed_rows_ += 1;
    }

    state_.resize(points_);
    for (int k = 0; k < points_; ++k) {
        state_[k].est[0] = b_.points[k].lat;
        state_[k].est[1] = b_.points[k].lon;
        state_[k].est[2] = b_.points[k].h;
    }
    rows_.reset(new Rows[measurements_ > 0 ? measurements_ : 1]);
    weight_.resize(measurements_);
    for (std::size_t q = 0; q < measurements_; ++q) weight_[q] = b_.weights ? b_.weights[q] : 1.0;
    outlier_.assign(measurements_, 0);

    find_reduced_pattern(m, image_free_, free_count_, point_first_, image_of_, used_, threads_, pattern_,
                         by_image_);
    const int order = m * free_count_;
    if (order > 0 && !cholesky_.analyse(order, pattern_.columns.data(), pattern_.rows.data()))
        fail("the memory for the reduced system cannot be obtained");
    u1_.assign(order, 0.0);
    x1_.assign(order, 0.0);
}

template <class Correction>
VORRASK_AVX_CLONES void SparseAdjustment<Correction>::form_rows() {
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads_) if (threads_ > 1)
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) continue;
        const double* e = state_[k].est;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            const int j = image_of_[q];
            const ModelPixels mp = model_pixels_at(rpc_[j], lanes_[j], e[0], e[1], e[2]);
            rows_[q] = Correction::rows(&params_[static_cast<std::size_t>(m) * j], mp,
                                        b_.measurements[q].sample, b_.measurements[q].line);
        }
    }
}

// Huber's weights from a robust scale of this iteration's misclosures, or,
// at the start of the stage after the cut, the flags and weight 0 beyond the
// cut (full weight elsewhere, kept to the end).
template <class Correction>
void SparseAdjustment<Correction>::robust_weights(Stage stage, bool first_of_stage) {
    if (stage == Stage::Plain || (stage == Stage::Cut && !first_of_stage)) return;
    std::vector<double> length;
    length.reserve(measurements_);
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) continue;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            const bool counts = (b_.weights ? b_.weights[q] : 1.0) > 0 && !outlier_[q];
            if (counts) length.push_back(std::hypot(rows_[q].v_line, rows_[q].v_samp));
        }
    }
    if (length.empty()) return;
    auto middle = length.begin() + static_cast<std::ptrdiff_t>(length.size() / 2);
    std::nth_element(length.begin(), middle, length.end());
    const double scale = *middle / kMedianNormalLength;
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) continue;
        // The cut flags at most one more measurement of a point per round,
        // its worst: a gross error spreads into the point's other
        // misclosures until the point is found again without it. Flags that
        // the point, found without them, no longer bears are taken back.
        std::size_t worst = point_first_[k + 1];
        double worst_length = o_.cut_k * scale;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            const double given = b_.weights ? b_.weights[q] : 1.0;
            const double len = std::hypot(rows_[q].v_line, rows_[q].v_samp);
            if (stage == Stage::Huber) {
                const double limit = o_.huber_k * scale;
                weight_[q] = len <= limit ? given : given * (limit / len);
            } else if (outlier_[q]) {
                if (!(len > o_.cut_k * scale)) {
                    outlier_[q] = 0;
                    weight_[q] = given;
                    flags_changed_ = true;
                }
            } else {
                weight_[q] = given;
                if (given > 0 && len > worst_length) {
                    worst = q;
                    worst_length = len;
                }
            }
        }
        if (worst < point_first_[k + 1]) {
            worst = worst_to_leave_out(k, worst);
            outlier_[worst] = 1;
            weight_[worst] = 0;
            flags_changed_ = true;
        }
    }
    if (stage != Stage::Cut) return;
    // A tie point left with fewer than two measurements (and no height
    // prior) leaves the adjustment, all its measurements flagged.
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        if (!used_[k] || p.kind != PointKind::Tie) continue;
        int left = 0;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) left += weight_[q] > 0;
        if (left >= 2 || (left == 1 && p.height_prior_sigma > 0)) continue;
        used_[k] = 0;
        fixed_rows_ -= p.height_prior_sigma > 0 ? 1 : 0;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            outlier_[q] = 1;
            weight_[q] = 0;
        }
    }
}

// The measurement of point k whose removal lets the point fit the others
// best: the point found again (one linear step, the images held) without
// each candidate in turn, and the largest misclosure left among the others.
// Where fewer than three remain, the largest misclosure is the answer.
template <class Correction>
std::size_t SparseAdjustment<Correction>::worst_to_leave_out(int k, std::size_t largest) const {
    std::vector<std::size_t> in;
    for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q)
        if (weight_[q] > 0) in.push_back(q);
    if (in.size() < 3) return largest;
    std::size_t best = largest;
    double best_misfit = HUGE_VAL;
    for (std::size_t c : in) {
        double n[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, u[3] = {0, 0, 0};
        for (std::size_t q : in) {
            if (q == c) continue;
            const Rows& r = rows_[q];
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b)
                    n[3 * a + b] += weight_[q] * (r.point_line[a] * r.point_line[b] + r.point_samp[a] * r.point_samp[b]);
                u[a] += weight_[q] * (r.point_line[a] * r.v_line + r.point_samp[a] * r.v_samp);
            }
        }
        invert_fixed<3>(n);
        double dx[3];
        for (int a = 0; a < 3; ++a) dx[a] = n[3 * a] * u[0] + n[3 * a + 1] * u[1] + n[3 * a + 2] * u[2];
        double misfit = 0;
        for (std::size_t q : in) {
            if (q == c) continue;
            const Rows& r = rows_[q];
            const double vl = r.v_line - (r.point_line[0] * dx[0] + r.point_line[1] * dx[1] + r.point_line[2] * dx[2]);
            const double vs = r.v_samp - (r.point_samp[0] * dx[0] + r.point_samp[1] * dx[1] + r.point_samp[2] * dx[2]);
            misfit = std::fmax(misfit, std::hypot(vl, vs));
        }
        if (misfit < best_misfit) {
            best_misfit = misfit;
            best = c;
        }
    }
    return best;
}

template <class Correction>
VORRASK_AVX_CLONES void SparseAdjustment<Correction>::point_parts() {
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads_) if (threads_ > 1)
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) continue;
        PointState& s = state_[k];
        std::fill(s.q, s.q + 9, 0.0);
        std::fill(s.u2, s.u2 + 3, 0.0);
        double squares = 0.0;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            const double w = weight_[q];
            if (w == 0) continue;
            const Rows& r = rows_[q];
            const double* gl = r.point_line;
            const double* gs = r.point_samp;
            for (int a = 0; a < 3; ++a) {
                for (int c = a; c < 3; ++c) s.q[3 * a + c] += w * (gl[a] * gl[c] + gs[a] * gs[c]);
                s.u2[a] += w * (gl[a] * r.v_line + gs[a] * r.v_samp);
            }
            squares += w * (r.v_line * r.v_line + r.v_samp * r.v_samp);
        }
        const SparsePoint& p = b_.points[k];
        auto coordinate_row = [&](int c, double observed, double w) {
            const double v = observed - s.est[c];
            s.q[4 * c] += w;
            s.u2[c] += w * v;
            squares += w * (v * v);
        };
        if (p.kind == PointKind::Control) {
            const double fl = kHorizontalWeightFactor / p.sigma_lat;
            const double fo = kHorizontalWeightFactor / p.sigma_lon;
            const double fh = kHeightWeightFactor / p.sigma_h;
            coordinate_row(0, p.lat, fl * fl);
            coordinate_row(1, p.lon, fo * fo);
            coordinate_row(2, p.h, fh * fh);
        } else if (p.height_prior_sigma > 0) {
            coordinate_row(2, p.height_prior, 1.0 / (p.height_prior_sigma * p.height_prior_sigma));
        }
        s.q[3] = s.q[1];
        s.q[6] = s.q[2];
        s.q[7] = s.q[5];
        invert_fixed<3>(s.q);
        s.squares = squares;
    }
}

// Block row f of the reduced system and its part of U1: the image's own
// rows (b b^T in both halves, b v), its priors, then point by point the
// share -M_k N12_k^T of every block (f, g) and -M_k U2_k. With the
// weighted point coefficients of a pair, h = w g^T N22^-1, the share
// between the line (L) or sample (S) half of f and of g is b_f b_g^T times
// w_g h_X . g_Y.
template <class Correction>
VORRASK_AVX_CLONES void SparseAdjustment<Correction>::reduce_row(int f) {
    const ReducedPattern& pt = pattern_;
    double* values = cholesky_.values();
    const int j = free_image_[f];
    const std::size_t col0 = static_cast<std::size_t>(m) * f;
    std::fill(values + pt.columns[col0], values + pt.columns[col0 + m], 0.0);
    double* u = &u1_[col0];
    std::fill(u, u + m, 0.0);
    double own[kBasis * kBasis] = {};
    std::size_t column_start[m];
    for (int r = 0; r < m; ++r) column_start[r] = static_cast<std::size_t>(pt.columns[col0 + r]);

    const std::size_t e_end = by_image_.first[f + 1];
    for (std::size_t e = by_image_.first[f]; e < e_end; ++e) {
        // The image's points lie apart in memory: their rows and point
        // parts are fetched ahead.
        if (e + kFetchAhead < e_end) {
            const char* rows_ahead = reinterpret_cast<const char*>(&rows_[by_image_.measurement[e + kFetchAhead]]);
            const char* point_ahead = reinterpret_cast<const char*>(&state_[by_image_.point[e + kFetchAhead]]);
            for (int line = 0; line < 4; ++line) __builtin_prefetch(rows_ahead + 64 * line);
            __builtin_prefetch(point_ahead);
            __builtin_prefetch(point_ahead + 64);
        }
        const std::size_t q1 = by_image_.measurement[e];
        const double w1 = weight_[q1];
        if (w1 == 0) continue;
        const Rows& r1 = rows_[q1];
        const int k = by_image_.point[e];
        const std::size_t k_end = by_image_.point_end[e];
        const PointState& s = state_[k];
        for (int a = 0; a < kBasis; ++a)
            for (int c = 0; c < kBasis; ++c) own[a * kBasis + c] += w1 * r1.basis[a] * r1.basis[c];
        for (int a = 0; a < kBasis; ++a) {
            u[a] += w1 * r1.basis[a] * r1.v_line;
            u[kBasis + a] += w1 * r1.basis[a] * r1.v_samp;
        }
        double hl[3], hs[3];
        for (int c = 0; c < 3; ++c) {
            hl[c] = w1 * (r1.point_line[0] * s.q[c] + r1.point_line[1] * s.q[3 + c] + r1.point_line[2] * s.q[6 + c]);
            hs[c] = w1 * (r1.point_samp[0] * s.q[c] + r1.point_samp[1] * s.q[3 + c] + r1.point_samp[2] * s.q[6 + c]);
        }
        const double ml = hl[0] * s.u2[0] + hl[1] * s.u2[1] + hl[2] * s.u2[2];
        const double ms = hs[0] * s.u2[0] + hs[1] * s.u2[1] + hs[2] * s.u2[2];
        for (int a = 0; a < kBasis; ++a) {
            u[a] -= r1.basis[a] * ml;
            u[kBasis + a] -= r1.basis[a] * ms;
        }
        // The pairs from this one on: the point's later images are later
        // blocks of the row, found by a walk along it.
        int local = 0;
        const int* row_images = pt.block_image.data() + pt.row_first[f];
        const int row_size = static_cast<int>(pt.row_first[f + 1] - pt.row_first[f]);
        for (std::size_t q2 = q1; q2 < k_end; ++q2) {
            const int g = image_free_[image_of_[q2]];
            const double w2 = weight_[q2];
            if (g < 0 || w2 == 0) continue;
            while (local < row_size && row_images[local] != g) ++local;
            const Rows& r2 = rows_[q2];
            const double* gl = r2.point_line;
            const double* gs = r2.point_samp;
            const double dll = w2 * (hl[0] * gl[0] + hl[1] * gl[1] + hl[2] * gl[2]);
            const double dls = w2 * (hl[0] * gs[0] + hl[1] * gs[1] + hl[2] * gs[2]);
            const double dsl = w2 * (hs[0] * gl[0] + hs[1] * gl[1] + hs[2] * gl[2]);
            const double dss = w2 * (hs[0] * gs[0] + hs[1] * gs[1] + hs[2] * gs[2]);
            // Row r of f's line half takes b1_r [b2 dLL, b2 dLS], of its
            // sample half b1_r [b2 dSL, b2 dSS]: runs of m elements of the
            // block's columns (from the diagonal on in the diagonal block).
            double wl[m], ws[m];
            for (int c = 0; c < kBasis; ++c) {
                wl[c] = r2.basis[c] * dll;
                wl[kBasis + c] = r2.basis[c] * dls;
                ws[c] = r2.basis[c] * dsl;
                ws[kBasis + c] = r2.basis[c] * dss;
            }
            for (int row = 0; row < m; ++row) {
                const double* w = row < kBasis ? wl : ws;
                const double b1 = r1.basis[row < kBasis ? row : row - kBasis];
                double* at = values + column_start[row] +
                             (local == 0 ? -static_cast<std::ptrdiff_t>(row)
                                         : static_cast<std::ptrdiff_t>(m - row) + static_cast<std::ptrdiff_t>(local - 1) * m);
                for (int col = local == 0 ? row : 0; col < m; ++col) at[col] -= b1 * w[col];
            }
        }
    }

    // The image's own part and priors on the diagonal block.
    const SparseImage& im = b_.images[j];
    const double* p = &params_[static_cast<std::size_t>(m) * j];
    const double* centre = &centre_[static_cast<std::size_t>(m) * j];
    const double* vc = &vc_info_[static_cast<std::size_t>(kBasis) * kBasis * f];
    for (int hr = 0; hr < 2; ++hr)
        for (int r = 0; r < kBasis; ++r)
            for (int c = r; c < kBasis; ++c)
                values[pt.position(f, 0, hr * kBasis + r, hr * kBasis + c)] +=
                    own[r * kBasis + c] + vc[r * kBasis + c];
    for (int hr = 0; hr < 2; ++hr)
        for (int r = 0; r < kBasis; ++r) {
            double sum = 0.0;
            for (int c = 0; c < kBasis; ++c)
                sum += vc[r * kBasis + c] * (centre[hr * kBasis + c] - p[hr * kBasis + c]);
            u[hr * kBasis + r] += sum;
        }
    for (int i = 0; i < m; ++i) {
        const int field = m == 6 ? i : (i == 0 ? ImageCorrection::CL0 : ImageCorrection::CS0);
        const double sigma = im.prior_sigma[field];
        if (!(sigma > 0)) continue;
        const double w = 1.0 / (sigma * sigma);
        values[pt.position(f, 0, i, i)] += w;
        u[i] += w * (centre[i] - p[i]);
    }
}

// t = U2_k - N12_k^T x1, then x_k = N22_k^-1 t.
template <class Correction>
void SparseAdjustment<Correction>::back_substitute(int k) {
    PointState& s = state_[k];
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
        const int f = image_free_[image_of_[q]];
        const double w = weight_[q];
        if (f < 0 || w == 0) continue;
        const Rows& r = rows_[q];
        const double* x = &x1_[static_cast<std::size_t>(m) * f];
        double sl = 0.0, ss = 0.0;
        for (int a = 0; a < kBasis; ++a) {
            sl += r.basis[a] * x[a];
            ss += r.basis[a] * x[kBasis + a];
        }
        for (int c = 0; c < 3; ++c) sum[c] += w * (r.point_line[c] * sl + r.point_samp[c] * ss);
    }
    double t[3];
    for (int c = 0; c < 3; ++c) t[c] = s.u2[c] - sum[c];
    for (int c = 0; c < 3; ++c) s.u2[c] = s.q[3 * c] * t[0] + s.q[3 * c + 1] * t[1] + s.q[3 * c + 2] * t[2];
}

template <class Correction>
void SparseAdjustment<Correction>::factorise() {
    if (!cholesky_.factorise(threads_))
        fail("the reduced system is singular: an image is not determined by its points and priors");
    factor_current_ = true;
}

// One Gauss-Newton step. Without `refactor` the reduced system is solved
// with the factor of an earlier iteration: near the solution the system
// hardly changes, the step converges to the same point, and the
// factorisation, the one part of an iteration on one thread, is saved.
template <class Correction>
double SparseAdjustment<Correction>::iterate(Stage stage, bool first_of_stage, bool refactor,
                                             double* point_change) {
    form_rows();
    robust_weights(stage, first_of_stage);
    point_parts();
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads_) if (threads_ > 1)
    for (int f = 0; f < free_count_; ++f) reduce_row(f);

    factor_current_ = false;
    if (free_count_ > 0) {
        if (refactor || first_of_stage || !factored_) factorise();
        factored_ = true;
        if (!cholesky_.solve(u1_.data(), x1_.data())) fail("the memory for the solution cannot be obtained");
    }

    // The sums over points, in point order.
    double squares = 0.0;
    long long rows = 0;
    int used_points = 0;
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) continue;
        squares += state_[k].squares;
        ++used_points;
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) rows += weight_[q] > 0 ? 2 : 0;
    }
    for (int f = 0; f < free_count_; ++f) {
        const int j = free_image_[f];
        const SparseImage& im = b_.images[j];
        const double* p = &params_[static_cast<std::size_t>(m) * j];
        const double* centre = &centre_[static_cast<std::size_t>(m) * j];
        for (int i = 0; i < m; ++i) {
            const int field = m == 6 ? i : (i == 0 ? ImageCorrection::CL0 : ImageCorrection::CS0);
            const double sigma = im.prior_sigma[field];
            if (sigma > 0) squares += (centre[i] - p[i]) * (centre[i] - p[i]) / (sigma * sigma);
        }
        const double* vc = &vc_info_[static_cast<std::size_t>(kBasis) * kBasis * f];
        for (int hr = 0; hr < 2; ++hr)
            for (int r = 0; r < kBasis; ++r)
                for (int c = 0; c < kBasis; ++c)
                    squares += (centre[hr * kBasis + r] - p[hr * kBasis + r]) * vc[r * kBasis + c] *
                               (centre[hr * kBasis + c] - p[hr * kBasis + c]);
    }
    const double unknowns = static_cast<double>(m) * free_count_ + 3.0 * used_points;
    sigma0_ = std::sqrt(squares / (static_cast<double>(rows) + fixed_rows_ - unknowns));
    last_rows_ = rows;
    last_used_points_ = used_points;

#pragma omp parallel for schedule(dynamic, 256) num_threads(threads_) if (threads_ > 1)
    for (int k = 0; k < points_; ++k)
        if (used_[k]) back_substitute(k);

    // The updates and their largest changes.
    std::vector<double> change(static_cast<std::size_t>(m) * images_, 0.0);
    for (int f = 0; f < free_count_; ++f) {
        const int j = free_image_[f];
        for (int i = 0; i < m; ++i) {
            const double x = x1_[static_cast<std::size_t>(m) * f + i];
            params_[static_cast<std::size_t>(m) * j + i] += x;
            change[static_cast<std::size_t>(m) * j + i] = x;
        }
    }
    // The largest of the point changes, and the first point (if any) whose
    // estimate is no longer finite: both independent of the thread count.
    double largest_point = 0.0;
    int not_finite = points_;
#pragma omp parallel for schedule(static) num_threads(threads_) if (threads_ > 1) \
    reduction(max : largest_point) reduction(min : not_finite)
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) continue;
        PointState& s = state_[k];
        const double* x = s.u2;
        const double metres[3] = {std::fabs(x[0]) * kDegree * kEarthRadius,
                                  std::fabs(x[1]) * kDegree * kEarthRadius * std::cos(s.est[0] * kDegree),
                                  std::fabs(x[2])};
        for (int c = 0; c < 3; ++c) {
            s.est[c] += x[c];
            largest_point = std::fmax(largest_point, metres[c]);
        }
        if (!finite(s.est[0]) || !finite(s.est[1]) || !finite(s.est[2])) not_finite = std::min(not_finite, k);
    }
    if (not_finite < points_) fail("the solution is not finite (point " + std::to_string(not_finite) + ")");
    *point_change = largest_point;
    const double largest = largest_change<Correction>(change.data(), rpc_.data(), images_);
    if (!finite(largest) || !finite(sigma0_)) fail("the solution is not finite");
    return largest;
}

// Q22_k = N22_k^-1 + N22_k^-1 (N12_k^T Q11 N12_k) N22_k^-1 over the point's
// free images, with Q11's blocks from the selected inversion.
template <class Correction>
void SparseAdjustment<Correction>::posterior(SparseAdjustResult& r) {
    std::vector<double> z;
    if (free_count_ > 0) {
        // The sigmas are those of the last iteration's system.
        if (!factor_current_) factorise();
        z.resize(pattern_.rows.size());
        if (!cholesky_.inverse_on_pattern(z.data(), threads_)) fail("the inverse of the reduced system cannot be formed");
    }
    const double s0 = sigma0_;
    for (int f = 0; f < free_count_; ++f) {
        const int j = free_image_[f];
        double sigma[m];
        for (int i = 0; i < m; ++i) sigma[i] = s0 * std::sqrt(z[pattern_.position(f, 0, i, i)]);
        _rpc_2 fields{};
        Correction::write(sigma, fields);
        ImageCorrection::of(fields).to_array(r.correction_sigma[j].data());
    }
    // Element (row, col) of Q11 between free images f and g.
    // Block (f, g) of Q11 (row-major, m x m): rows of f's parameters, columns
    // of g's. The pattern keeps block (min, max) by columns of the smaller
    // image, from the diagonal down in the diagonal block.
    auto load_q11 = [&](int f, int g, double* blk) {
        const int lo = std::min(f, g), hi = std::max(f, g);
        const int local = lo == hi ? 0 : pattern_.find(lo, hi);
        for (int r = 0; r < m; ++r) {
            const double* run = z.data() + pattern_.position(lo, local, r, local == 0 ? r : 0) -
                                (local == 0 ? r : 0);
            for (int c = local == 0 ? r : 0; c < m; ++c) {
                // Q11(lo_r, hi_c)
                if (f <= g) blk[r * m + c] = run[c];
                if (f >= g) blk[c * m + r] = run[c];
            }
        }
    };
#pragma omp parallel num_threads(threads_) if (threads_ > 1)
    {
    std::vector<double> n12;
    std::vector<int> free_of;
#pragma omp for schedule(dynamic, 256)
    for (int k = 0; k < points_; ++k) {
        if (!used_[k]) {
            r.point_sigma[k] = {std::nan(""), std::nan(""), std::nan("")};
            continue;
        }
        const PointState& s = state_[k];
        // N12_k by the point's free measurements: m rows of 3 each, weighted.
        n12.clear();
        free_of.clear();
        for (std::size_t q = point_first_[k]; q < point_first_[k + 1]; ++q) {
            const int f = image_free_[image_of_[q]];
            if (f < 0 || weight_[q] == 0) continue;
            const Rows& a = rows_[q];
            for (int h = 0; h < 2; ++h)
                for (int i = 0; i < kBasis; ++i) {
                    const double* g = h == 0 ? a.point_line : a.point_samp;
                    for (int c = 0; c < 3; ++c) n12.push_back(weight_[q] * a.basis[i] * g[c]);
                }
            free_of.push_back(f);
        }
        // T = N12_k^T Q11 N12_k, one pair of measurements at a time:
        // Y = Q11(f, g) N12_g, then T += N12_f^T Y.
        double t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        const int count = static_cast<int>(free_of.size());
        for (int i1 = 0; i1 < count; ++i1) {
            const int f = free_of[i1];
            const double* a = &n12[static_cast<std::size_t>(3 * m) * i1];
            for (int i2 = 0; i2 < count; ++i2) {
                const int g = free_of[i2];
                double blk[m * m];
                load_q11(f, g, blk);
                const double* b = &n12[static_cast<std::size_t>(3 * m) * i2];
                double y[3 * m];
                for (int row = 0; row < m; ++row) {
                    double y0 = 0, y1 = 0, y2 = 0;
                    for (int col = 0; col < m; ++col) {
                        const double qv = blk[row * m + col];
                        y0 += qv * b[3 * col];
                        y1 += qv * b[3 * col + 1];
                        y2 += qv * b[3 * col + 2];
                    }
                    y[3 * row] = y0, y[3 * row + 1] = y1, y[3 * row + 2] = y2;
                }
                for (int row = 0; row < m; ++row)
                    for (int rr = 0; rr < 3; ++rr)
                        for (int cc = 0; cc < 3; ++cc) t[3 * rr + cc] += a[3 * row + rr] * y[3 * row + cc];
            }
        }
        double st[9], q22[9];
        for (int rr = 0; rr < 3; ++rr)
            for (int cc = 0; cc < 3; ++cc)
                st[3 * rr + cc] = s.q[3 * rr] * t[cc] + s.q[3 * rr + 1] * t[3 + cc] + s.q[3 * rr + 2] * t[6 + cc];
        for (int rr = 0; rr < 3; ++rr)
            for (int cc = 0; cc < 3; ++cc)
                q22[3 * rr + cc] = s.q[3 * rr + cc] + st[3 * rr] * s.q[cc] + st[3 * rr + 1] * s.q[3 + cc] +
                                   st[3 * rr + 2] * s.q[6 + cc];
        r.point_sigma[k] = {s0 * std::sqrt(q22[0]), s0 * std::sqrt(q22[4]), s0 * std::sqrt(q22[8])};
    }
    }
}

// Check points: intersected with the adjusted corrections held fixed.
template <class Correction>
void SparseAdjustment<Correction>::intersect_check_points(SparseAdjustResult& r) {
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads_) if (threads_ > 1)
    for (int k = 0; k < points_; ++k) {
        const SparsePoint& p = b_.points[k];
        if (p.kind != PointKind::Check) continue;
        double e[3] = {p.lat, p.lon, p.h};
        double q[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int it = 0; it < o_.max_iterations; ++it) {
            std::fill(q, q + 9, 0.0);
            double u[3] = {0, 0, 0};
            for (std::size_t m2 = point_first_[k]; m2 < point_first_[k + 1]; ++m2) {
                const int j = image_of_[m2];
                const double w = b_.weights ? b_.weights[m2] : 1.0;
                const ModelPixels mp = model_pixels_at(rpc_[j], lanes_[j], e[0], e[1], e[2]);
                const Rows rw = Correction::rows(&params_[static_cast<std::size_t>(m) * j], mp,
                                                 b_.measurements[m2].sample, b_.measurements[m2].line);
                for (int a = 0; a < 3; ++a) {
                    for (int c = 0; c < 3; ++c)
                        q[3 * a + c] += w * (rw.point_line[a] * rw.point_line[c] + rw.point_samp[a] * rw.point_samp[c]);
                    u[a] += w * (rw.point_line[a] * rw.v_line + rw.point_samp[a] * rw.v_samp);
                }
            }
            invert_fixed<3>(q);
            double dx[3];
            for (int c = 0; c < 3; ++c) dx[c] = q[3 * c] * u[0] + q[3 * c + 1] * u[1] + q[3 * c + 2] * u[2];
            for (int c = 0; c < 3; ++c) e[c] += dx[c];
            const double moved = std::fmax(std::fmax(std::fabs(dx[0]) * kDegree * kEarthRadius,
                                                     std::fabs(dx[1]) * kDegree * kEarthRadius),
                                           std::fabs(dx[2]));
            if (!(moved > o_.point_tolerance_m)) break;
        }
        r.point[k] = {e[0], e[1], e[2]};
        r.point_sigma[k] = {sigma0_ * std::sqrt(q[0]), sigma0_ * std::sqrt(q[4]), sigma0_ * std::sqrt(q[8])};
    }
}

template <class Correction>
SparseAdjustResult SparseAdjustment<Correction>::run() {
    check_input();
    prepare();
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
        const double correction_tolerance =
            loose ? std::fmax(kHuberCorrectionTolerance, o_.correction_tolerance_px)
                                  : o_.correction_tolerance_px;
        const double point_tolerance =
            loose ? std::fmax(kHuberPointTolerance, o_.point_tolerance_m) : o_.point_tolerance_m;
        converged = false;
        flags_changed_ = false;
        const int most = stage == Stage::Huber ? std::min(kHuberIterations, o_.max_iterations) : o_.max_iterations;
        for (int it = 0; it < most; ++it) {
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
        if (stage == Stage::Cut && round.round > 0 && !flags_changed_) break;
    }

    r.correction.assign(images_, {});
    r.correction_sigma.assign(images_, {});
    for (int j = 0; j < images_; ++j) {
        _rpc_2 fields{};
        Correction::write(&params_[static_cast<std::size_t>(m) * j], fields);
        ImageCorrection::of(fields).to_array(r.correction[j].data());
    }
    r.point.resize(points_);
    r.point_sigma.resize(points_);
    for (int k = 0; k < points_; ++k) r.point[k] = {state_[k].est[0], state_[k].est[1], state_[k].est[2]};
    posterior(r);
    intersect_check_points(r);
    r.outlier = outlier_;
    r.outlier_count = static_cast<std::size_t>(std::count(outlier_.begin(), outlier_.end(), 1));
    r.sigma0 = sigma0_;
    r.iterations = iteration;
    r.converged = converged;
    r.last_correction_change_px = change;
    r.last_point_change_m = point_change;
    return r;
}

}  // namespace

}  // namespace detail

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
    double shift = 10.0;
    if (std::isfinite(err_bias_m) && err_bias_m > 0 && std::isfinite(metres_per_pixel) && metres_per_pixel > 0)
        shift = err_bias_m / metres_per_pixel;
    std::array<double, 6> s{};
    s[ImageCorrection::CL0] = s[ImageCorrection::CS0] = shift;
    s[ImageCorrection::CLS] = s[ImageCorrection::CLL] = 1e-4;
    s[ImageCorrection::CSS] = s[ImageCorrection::CSL] = 1e-4;
    return s;
}

}  // namespace vorrask
