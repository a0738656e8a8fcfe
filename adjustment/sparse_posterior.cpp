// The posterior standard deviations of the sparse block adjustment and the
// intersection of its check points (sparse_engine.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "adjustment/sparse_engine.h"
#include "rfm/linalg.h"

namespace vorrask::detail {

namespace {

// How far ahead in their order the points' data are fetched.
constexpr int kPointsAhead = 4;

}  // namespace

// Q22_k = N22_k^-1 + N22_k^-1 (N12_k^T Q11 N12_k) N22_k^-1 over the point's
// free images, with Q11's blocks from the selected inversion.
template <class Correction>
void SparseAdjustment<Correction>::posterior(SparseAdjustResult& r) {
    std::vector<double> z;
    {  // the inverse on the pattern, timed apart
        PhaseTimer timer(phase_.inverse);
        if (free_count_ > 0 && use_cg_) {
            // Without a factor: the inverse column by column.
            z.resize(pattern_.rows.size());
            if (!cg_.inverse_on_pattern(cholesky_.values(), z.data(), kInverseResidual, threads_, &cg_iterations_))
                fail_adjustment("the inverse of the reduced system cannot be formed: its conjugate gradients do not "
                                "converge");
        } else if (free_count_ > 0) {
            // The sigmas are those of the last iteration's system.
            if (!factor_current_) factorise();
            z.resize(pattern_.rows.size());
            if (!cholesky_.inverse_on_pattern(z.data(), threads_)) fail_adjustment("the inverse of the reduced system cannot be formed");
        }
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
    // The points by their first free image, so that points taken up one
    // after another read the same blocks of the inverse (each point's sigmas
    // do not depend on the order); the points of fixed images only, and
    // those left out, after them.
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(points_));
    {
        std::vector<std::uint8_t> taken(static_cast<std::size_t>(points_), 0);
        for (std::size_t e = 0; e < by_image_.point.size(); ++e) {
            const std::int32_t k = by_image_.point[e];
            if (!taken[k]) taken[k] = 1, order.push_back(k);
        }
        for (int k = 0; k < points_; ++k)
            if (!taken[k]) order.push_back(k);
    }
#pragma omp parallel num_threads(threads_) if (threads_ > 1)
    {
    std::vector<double> n12;
    std::vector<int> free_of;
#pragma omp for schedule(dynamic, 256)
    for (int at = 0; at < points_; ++at) {
        const int k = order[at];
        // The points after this one lie apart in memory: their parts and
        // rows are fetched ahead.
        if (at + kPointsAhead < points_) {
            const int ahead = order[at + kPointsAhead];
            const char* point_ahead = reinterpret_cast<const char*>(&state_[ahead]);
            __builtin_prefetch(point_ahead);
            __builtin_prefetch(point_ahead + 64);
            const std::size_t q_ahead = point_first_[ahead];
            __builtin_prefetch(&image_of_[q_ahead]);
            const char* rows_ahead = reinterpret_cast<const char*>(&rows_[q_ahead]);
            for (int line = 0; line < 8; ++line) __builtin_prefetch(rows_ahead + 64 * line);
        }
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

// The steps defined here, for both models (the class itself is
// instantiated with its flow in sparse_adjustment.cpp).
template void SparseAdjustment<ShiftCorrection>::posterior(SparseAdjustResult&);
template void SparseAdjustment<ShiftCorrection>::intersect_check_points(SparseAdjustResult&);
template void SparseAdjustment<AffineCorrection>::posterior(SparseAdjustResult&);
template void SparseAdjustment<AffineCorrection>::intersect_check_points(SparseAdjustResult&);

}  // namespace vorrask::detail
