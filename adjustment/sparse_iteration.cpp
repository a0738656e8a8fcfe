// One Gauss-Newton step of the sparse block adjustment (sparse_engine.h).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "adjustment/block_adjustment.h"
#include "adjustment/sparse_engine.h"
#include "rfm/instruction_sets.h"
#include "rfm/linalg.h"

namespace vorrask::detail {

namespace {

// The median length of a two-dimensional standard normal vector.
constexpr double kMedianNormalLength = 1.1774100225154747;  // sqrt(2 ln 2)
// How far ahead the reduction fetches an image's next measurements.
constexpr std::size_t kFetchAhead = 6;

}  // namespace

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
            const std::int32_t ahead = by_image_.point[e + kFetchAhead];
            const char* rows_ahead =
                reinterpret_cast<const char*>(&rows_[point_first_[ahead] + by_image_.place[e + kFetchAhead]]);
            const char* point_ahead = reinterpret_cast<const char*>(&state_[ahead]);
            for (int line = 0; line < 4; ++line) __builtin_prefetch(rows_ahead + 64 * line);
            __builtin_prefetch(point_ahead);
            __builtin_prefetch(point_ahead + 64);
        }
        // Where the measurements of a point further ahead begin, for that
        // fetch of its rows.
        if (e + 2 * kFetchAhead < e_end) __builtin_prefetch(&point_first_[by_image_.point[e + 2 * kFetchAhead]]);
        const int k = by_image_.point[e];
        const std::size_t q1 = point_first_[k] + by_image_.place[e];
        const double w1 = weight_[q1];
        if (w1 == 0) continue;
        const Rows& r1 = rows_[q1];
        const std::size_t k_end = point_first_[k + 1];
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
        fail_adjustment("the reduced system is singular: an image is not determined by its points and priors");
    factor_current_ = true;
}

// One Gauss-Newton step. Without `refactor` the reduced system is solved
// with the factor of an earlier iteration: near the solution the system
// hardly changes, the step converges to the same point, and the
// factorisation, the one part of an iteration on one thread, is saved.
template <class Correction>
double SparseAdjustment<Correction>::iterate(Stage stage, bool first_of_stage, bool refactor,
                                             double* point_change) {
    {
        PhaseTimer timer(phase_.rows);
        form_rows();
        robust_weights(stage, first_of_stage);
    }
    {
        PhaseTimer timer(phase_.points);
        point_parts();
    }
    {
        PhaseTimer timer(phase_.reduce);
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads_) if (threads_ > 1)
        for (int f = 0; f < free_count_; ++f) reduce_row(f);
    }

    factor_current_ = false;
    if (free_count_ > 0 && use_cg_) {
        PhaseTimer timer(phase_.solve);
        if (!cg_.solve(cholesky_.values(), u1_.data(), x1_.data(), kStepResidual, threads_, &cg_iterations_))
            fail_adjustment("the reduced system is singular or its conjugate gradients do not converge: an image is "
                            "not determined by its points and priors");
    } else if (free_count_ > 0) {
        if (refactor || first_of_stage || !factored_) {
            PhaseTimer timer(phase_.factor);
            factorise();
        }
        factored_ = true;
        PhaseTimer timer(phase_.solve);
        if (!cholesky_.solve(u1_.data(), x1_.data())) fail_adjustment("the memory for the solution cannot be obtained");
    }
    PhaseTimer update_timer(phase_.update);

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
    if (not_finite < points_) fail_adjustment("the solution is not finite (point " + std::to_string(not_finite) + ")");
    *point_change = largest_point;
    const double largest = largest_change<Correction>(change.data(), rpc_.data(), images_);
    if (!finite(largest) || !finite(sigma0_)) fail_adjustment("the solution is not finite");
    return largest;
}

// The steps defined here, for both models (the class itself is
// instantiated with its flow in sparse_adjustment.cpp).
template double SparseAdjustment<ShiftCorrection>::iterate(Stage, bool, bool, double*);
template void SparseAdjustment<ShiftCorrection>::factorise();
template double SparseAdjustment<AffineCorrection>::iterate(Stage, bool, bool, double*);
template void SparseAdjustment<AffineCorrection>::factorise();

}  // namespace vorrask::detail
