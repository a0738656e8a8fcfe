#include "adjustment/normal_equations.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vorrask/point_record.hpp"
#include "adjustment/scratch.h"
#include "rfm/instruction_sets.h"
#include "rfm/linalg.h"

namespace vorrask::detail {

namespace {

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// h = g^T Q for a 3 x 3 row-major Q: the row of M = N12 N22^-1 that a row
// with point coefficients g gives, up to its image coefficient.
inline void times_inverse(const double* g, const double* q, double* h) {
    for (int c = 0; c < 3; ++c) h[c] = g[0] * q[c] + g[1] * q[3 + c] + g[2] * q[6 + c];
}

// y[0 .. n) -= f * w[0 .. n) for even n, four then two elements at a time where the
// compiler offers vectors; element by element the same operations.
#if defined(__GNUC__)
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
inline void subtract_scaled(double* y, double f, const double* w, int n) {
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        Double4 yv, wv;
        std::memcpy(&yv, y + c, sizeof(yv));
        std::memcpy(&wv, w + c, sizeof(wv));
        yv -= f * wv;
        std::memcpy(y + c, &yv, sizeof(yv));
    }
    for (; c < n; c += 2) {
        Double2 yv, wv;
        std::memcpy(&yv, y + c, sizeof(yv));
        std::memcpy(&wv, w + c, sizeof(wv));
        yv -= f * wv;
        std::memcpy(y + c, &yv, sizeof(yv));
    }
}
#else
inline void subtract_scaled(double* y, double f, const double* w, int n) {
    for (int c = 0; c < n; ++c) y[c] -= f * w[c];
}
#endif

inline void multiply3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

}  // namespace

template <int Basis>
bool ReducedNormalEquations<Basis>::allocate(int image_count, const MeasuredPairs& pairs,
                                             int threads) {
    threads_ = threads > 1 ? threads : 1;
    const std::size_t order = static_cast<std::size_t>(kParams) * image_count;
    // Every pair receives its measurement before anything reads it.
    pair_blocks_ = uninitialised_array<PairBlock>(pairs.pair_count);
    if (threads_ > 1) {
        if (pairs.pair_count > std::numeric_limits<std::size_t>::max() / 2) return false;
        misclosures_ = uninitialised_array<double>(2 * pairs.pair_count);
        if (!misclosures_) return false;
    }
    points_ = zeroed_array<PointBlock>(static_cast<std::size_t>(pairs.point_count));
    image_work_ = zeroed_array<double>(static_cast<std::size_t>(image_count));
    n11_ = zeroed_array<double>(order * order);
    u1_ = zeroed_array<double>(order);
    x1_ = zeroed_array<double>(order);
    solve_scratch_ = zeroed_array<double>(order * order);
    image_bb_ = zeroed_array<double>(static_cast<std::size_t>(Basis) * Basis * image_count);
    image_bv_ = zeroed_array<double>(order);
    if (!pair_blocks_ || !points_ || !image_work_ || !n11_ || !u1_ || !x1_ || !solve_scratch_ ||
        !image_bb_ || !image_bv_)
        return false;
    for (int k = 0; k < pairs.point_count; ++k) {
        const std::size_t p0 = pairs.begin(k), p1 = pairs.end(k);
        for (std::size_t q = p0; q < p1; ++q) image_work_[pairs.image[q]] += 1.0 + (p1 - q);
    }
    pairs_ = &pairs;
    image_count_ = image_count;
    order_ = static_cast<int>(order);
    return true;
}

template <int Basis>
void ReducedNormalEquations<Basis>::clear() {
    const int point_count = pairs_->point_count;
    // A few stores a point: on one thread, as a parallel region would cost
    // more in its start and barrier (a time slice where other work holds the
    // CPUs) than it saves.
    for (int k = 0; k < point_count; ++k) {
        PointBlock& pk = points_[k];
        std::fill(pk.n22, pk.n22 + 9, 0.0);
        std::fill(pk.u2, pk.u2 + 3, 0.0);
    }
    std::fill(image_bb_.get(), image_bb_.get() + Basis * Basis * image_count_, 0.0);
    std::fill(image_bv_.get(), image_bv_.get() + order_, 0.0);
    squares_ = 0.0;
}

template <int Basis>
void ReducedNormalEquations<Basis>::split_images(int groups, int* bounds) const {
    double total = 0.0;
    for (int j = 0; j < image_count_; ++j) total += image_work_[j];
    bounds[0] = 0;
    int g = 1;
    double sum = 0.0;
    for (int j = 0; j < image_count_ && g < groups; ++j) {
        sum += image_work_[j];
        // Close group g - 1 after image j once it holds its share, leaving
        // at least one image for each later group.
        if (sum >= total * g / groups || image_count_ - (j + 1) == groups - g) bounds[g++] = j + 1;
    }
    while (g <= groups) bounds[g++] = image_count_;
}

template <int Basis>
VORRASK_AVX_CLONES void ReducedNormalEquations<Basis>::add_measurement(
    int point, std::size_t pair, const MeasurementRows<Basis>& rows) {
    const double* gl = rows.point_line;
    const double* gs = rows.point_samp;

    // Image-point part: the factors of the pair's block, and the
    // misclosures for the image part.
    PairBlock& blk = pair_blocks_[pair];
    if constexpr (Basis > 1)
        for (int r = 1; r < Basis; ++r) blk.tail[r - 1] = rows.basis[r];
    for (int c = 0; c < 3; ++c) {
        blk.g_line[c] = gl[c];
        blk.g_samp[c] = gs[c];
    }
    if (threads_ > 1) {
        misclosures_[2 * pair] = rows.v_line;
        misclosures_[2 * pair + 1] = rows.v_samp;
    } else {
        const int j = pairs_->image[pair];
        const double* b = rows.basis;
        double* s = image_bb_.get() + Basis * Basis * j;
        for (int r = 0; r < Basis; ++r)
            for (int c = r; c < Basis; ++c) s[r * Basis + c] += b[r] * b[c];
        double* u = image_bv_.get() + kParams * j;
        for (int r = 0; r < Basis; ++r) u[r] += b[r] * rows.v_line;
        for (int r = 0; r < Basis; ++r) u[Basis + r] += b[r] * rows.v_samp;
        squares_ += rows.v_line * rows.v_line;
        squares_ += rows.v_samp * rows.v_samp;
    }

    // Point part: the line row, then the sample row. Only the upper
    // triangle of N22: the lower one would take the same products in the
    // same order, and solve() mirrors it.
    PointBlock& pk = points_[point];
    for (int r = 0; r < 3; ++r) {
        for (int c = r; c < 3; ++c) pk.n22[3 * r + c] += gl[r] * gl[c];
        pk.u2[r] += gl[r] * rows.v_line;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = r; c < 3; ++c) pk.n22[3 * r + c] += gs[r] * gs[c];
        pk.u2[r] += gs[r] * rows.v_samp;
    }
}

template <int Basis>
void ReducedNormalEquations<Basis>::add_coordinate_row(int point, int coordinate, double weight,
                                                       double v) {
    PointBlock& pk = points_[point];
    pk.n22[4 * coordinate] += weight;
    pk.u2[coordinate] += weight * v;
}

template <int Basis>
double ReducedNormalEquations<Basis>::squared_misclosures() const {
    if (threads_ == 1) return squares_;
    double sum = 0.0;
    for (std::size_t q = 0; q < pairs_->pair_count; ++q) {
        const double* v = misclosures_.get() + 2 * q;
        sum += v[0] * v[0];
        sum += v[1] * v[1];
    }
    return sum;
}

// The rows of images first .. last - 1 in N11 and U1, with N22_k already
// inverted: first the images' own part (both halves of an image's
// parameters receive b b^T, the line half b v_line and the sample half
// b v_samp), then, point by point, the share M_k N12_k^T of the upper
// triangle and M_k U2_k. With the pair factors, the share between the line
// (L) or sample (S) half of image j1 and the line or sample half of image j2
// is b1 b2^T times the scalar dXY = h_X1 . g_Y2, h = g^T N22^-1. A point's
// pairs are in image order, so those of the range are a run of them.
template <int Basis>
VORRASK_AVX_CLONES void ReducedNormalEquations<Basis>::reduce_images(int first, int last) {
    if (first >= last) return;
    const int point_count = pairs_->point_count;
    // N11 by kParams x kParams blocks, each contiguous and row-major, in
    // the scratch of the dense solve (free until then): a point's shares
    // then fall in a few cache lines each. solve() lays them out row-major.
    constexpr int kBlock = kParams * kParams;
    const std::size_t columns = static_cast<std::size_t>(image_count_);  // blocks per row
    double* a = solve_scratch_.get();
    std::fill(a + kBlock * columns * first, a + kBlock * columns * last, 0.0);
    // The range's part of U1 is summed here and copied at the end, so that
    // tasks do not write into one cache line at their ranges' borders.
    double u1[kParams * kMaxBlockImages] = {};

    // The run of a point's pairs whose images lie in the range.
    auto run = [&](int point, int* lo, int* hi) {
        const std::size_t p0 = pairs_->begin(point);
        const int count = static_cast<int>(pairs_->end(point) - p0);
        const std::uint8_t* images = pairs_->image.get() + p0;
        int i = 0;
        while (i < count && images[i] < first) ++i;
        *lo = i;
        while (i < count && images[i] < last) ++i;
        *hi = i;
    };

    double bb[kMaxBlockImages][Basis * Basis] = {};
    if (threads_ == 1) {
        std::copy(image_bb_.get() + Basis * Basis * first, image_bb_.get() + Basis * Basis * last,
                  bb[first]);
        std::copy(image_bv_.get() + kParams * first, image_bv_.get() + kParams * last,
                  u1 + kParams * first);
    }
    for (int k = 0; k < point_count && threads_ > 1; ++k) {
        int lo, hi;
        run(k, &lo, &hi);
        const std::size_t p0 = pairs_->begin(k);
        for (int i = lo; i < hi; ++i) {
            const PairBlock& blk = pair_blocks_[p0 + i];
            const int j = pairs_->image[p0 + i];
            double b[Basis];
            load_basis(blk, b);
            double* s = bb[j];
            for (int r = 0; r < Basis; ++r)
                for (int c = r; c < Basis; ++c) s[r * Basis + c] += b[r] * b[c];
            const double* v = misclosures_.get() + 2 * (p0 + i);
            double* u = u1 + kParams * j;
            for (int r = 0; r < Basis; ++r) u[r] += b[r] * v[0];
            for (int r = 0; r < Basis; ++r) u[Basis + r] += b[r] * v[1];
        }
    }
    for (int j = first; j < last; ++j) {
        for (int r = 0; r < Basis; ++r)
            for (int c = r; c < Basis; ++c) {
                double* diagonal = a + kBlock * (columns * j + j);
                diagonal[r * kParams + c] = bb[j][r * Basis + c];
                diagonal[(Basis + r) * kParams + Basis + c] = bb[j][r * Basis + c];
            }
    }

    // Block (j1, j2) for i2 >= i1: row r of j1's line half is
    // b1_r * [b2 dLL, b2 dLS], of its sample half b1_r * [b2 dSL, b2 dSS],
    // each a contiguous run of kParams elements. Within the diagonal block
    // the part below the diagonal is written too but replaced by the mirror.
    for (int point = 0; point < point_count; ++point) {
        int lo, hi;
        run(point, &lo, &hi);
        if (lo == hi) continue;
        const PointBlock& pk = points_[point];
        const double* q = pk.n22;
        const std::size_t p0 = pairs_->begin(point);
        const int count = static_cast<int>(pairs_->end(point) - p0);
        const std::uint8_t* images_of = pairs_->image.get() + p0;
        const PairBlock* blocks = pair_blocks_.get() + p0;
        for (int i1 = lo; i1 < hi; ++i1) {
            const PairBlock& blk1 = blocks[i1];
            double hl[3], hs[3];
            times_inverse(blk1.g_line, q, hl);
            times_inverse(blk1.g_samp, q, hs);
            const double ml = dot3(hl, pk.u2);
            const double ms = dot3(hs, pk.u2);
            double b1[Basis];
            load_basis(blk1, b1);
            double* u = u1 + kParams * images_of[i1];
            for (int r = 0; r < Basis; ++r) u[r] -= b1[r] * ml;
            for (int r = 0; r < Basis; ++r) u[Basis + r] -= b1[r] * ms;

            double* rows = a + kBlock * columns * images_of[i1];
            for (int i2 = i1; i2 < count; ++i2) {
                const PairBlock& blk = blocks[i2];
                double b2[Basis];
                load_basis(blk, b2);
                const double dll = dot3(hl, blk.g_line);
                const double dls = dot3(hl, blk.g_samp);
                const double dsl = dot3(hs, blk.g_line);
                const double dss = dot3(hs, blk.g_samp);
                double wl[kParams], ws[kParams];
                for (int c = 0; c < Basis; ++c) {
                    wl[c] = b2[c] * dll;
                    wl[Basis + c] = b2[c] * dls;
                    ws[c] = b2[c] * dsl;
                    ws[Basis + c] = b2[c] * dss;
                }
                double* at = rows + kBlock * images_of[i2];
                for (int r = 0; r < Basis; ++r) {
                    double* line_row = at + r * kParams;
                    double* samp_row = at + (Basis + r) * kParams;
                    const double f = b1[r];
                    subtract_scaled(line_row, f, wl, kParams);
                    subtract_scaled(samp_row, f, ws, kParams);
                }
            }
        }
    }
    std::copy(u1 + kParams * first, u1 + kParams * last, u1_.get() + kParams * first);
}

// t = U2_k - N12_k^T x1, then x_k = N22_k^-1 t.
template <int Basis>
void ReducedNormalEquations<Basis>::back_substitute(int point) {
    PointBlock& pk = points_[point];
    const std::size_t p0 = pairs_->begin(point);
    const std::size_t p1 = pairs_->end(point);
    const double* x1 = x1_.get();
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t p = p0; p < p1; ++p) {
        const PairBlock& blk = pair_blocks_[p];
        const double* xj = x1 + kParams * pairs_->image[p];
        double b[Basis];
        load_basis(blk, b);
        double sl = 0.0, ss = 0.0;
        for (int r = 0; r < Basis; ++r) {
            sl += b[r] * xj[r];
            ss += b[r] * xj[Basis + r];
        }
        for (int c = 0; c < 3; ++c) sum[c] += blk.g_line[c] * sl + blk.g_samp[c] * ss;
    }
    double t[3];
    for (int c = 0; c < 3; ++c) t[c] = pk.u2[c] - sum[c];
    const double* q = pk.n22;
    for (int c = 0; c < 3; ++c) pk.u2[c] = q[3 * c] * t[0] + q[3 * c + 1] * t[1] + q[3 * c + 2] * t[2];
}

template <int Basis>
void ReducedNormalEquations<Basis>::solve() {
    const int point_count = pairs_->point_count;
    // A few ranges of images a thread, taken as threads come free: a thread
    // held up (on a busy machine, by other work) leaves its share to the
    // others instead of keeping them at the barrier. Any split gives the
    // same bits.
    constexpr int kRangesPerThread = 2;
    const int wanted = kRangesPerThread * threads_;
    const int groups = threads_ == 1 ? 1 : wanted < image_count_ ? wanted : image_count_;
    int bounds[kMaxBlockImages + 1];
    split_images(groups, bounds);
#pragma omp parallel num_threads(threads_) if (threads_ > 1)
    {
#pragma omp for schedule(static)
        for (int k = 0; k < point_count; ++k) {
            double* q = points_[k].n22;
            q[3] = q[1];
            q[6] = q[2];
            q[7] = q[5];
            invert_fixed<3>(q);
        }
#pragma omp for schedule(dynamic, 1)
        for (int g = 0; g < groups; ++g) reduce_images(bounds[g], bounds[g + 1]);
    }

    const int n = order_;
    double* a = n11_.get();
    // The upper triangle from the blocks, mirrored below the diagonal.
    constexpr int kBlock = kParams * kParams;
    const double* blocks = solve_scratch_.get();
    for (int j1 = 0; j1 < image_count_; ++j1)
        for (int j2 = j1; j2 < image_count_; ++j2) {
            const double* blk = blocks + kBlock * (static_cast<std::size_t>(image_count_) * j1 + j2);
            for (int r = 0; r < kParams; ++r)
                for (int c = j1 == j2 ? r : 0; c < kParams; ++c) {
                    const std::size_t row = static_cast<std::size_t>(kParams) * j1 + r;
                    const std::size_t col = static_cast<std::size_t>(kParams) * j2 + c;
                    a[row * n + col] = blk[r * kParams + c];
                    a[col * n + row] = blk[r * kParams + c];
                }
        }

    std::copy(u1_.get(), u1_.get() + n, x1_.get());
    solve_with_scratch(a, x1_.get(), n, solve_scratch_.get(), threads_);

#pragma omp parallel for schedule(static) num_threads(threads_) if (threads_ > 1)
    for (int k = 0; k < point_count; ++k) back_substitute(k);
}

template <int Basis>
void ReducedNormalEquations<Basis>::invert_reduced() {
    invert_in_place(n11_.get(), order_);
}

// Q22_k = N22_k^-1 + N22_k^-1 (N12_k^T Q11 N12_k) N22_k^-1, with N12_k and
// Q11 restricted to the images the point is measured in.
template <int Basis>
VORRASK_AVX_CLONES void ReducedNormalEquations<Basis>::point_cofactor(int point,
                                                                     double q22[9]) const {
    constexpr int kSlice = kParams * kMaxBlockImages;
    const PointBlock& pk = points_[point];
    const std::size_t p0 = pairs_->begin(point);
    const int count = static_cast<int>(pairs_->end(point) - p0);
    const int width = kParams * count;
    double n12[3 * kSlice];  // width x 3
    double b[3 * kSlice];    // 3 x width
    int index[kSlice];

    for (int i = 0; i < count; ++i) {
        const PairBlock& blk = pair_blocks_[p0 + i];
        const int base = kParams * pairs_->image[p0 + i];
        double basis[Basis];
        load_basis(blk, basis);
        for (int r = 0; r < Basis; ++r) {
            double* line_row = n12 + 3 * (kParams * i + r);
            double* samp_row = n12 + 3 * (kParams * i + Basis + r);
            for (int c = 0; c < 3; ++c) {
                line_row[c] = basis[r] * blk.g_line[c];
                samp_row[c] = basis[r] * blk.g_samp[c];
            }
            index[kParams * i + r] = base + r;
            index[kParams * i + Basis + r] = base + Basis + r;
        }
    }

    // B = N12_k^T Q11 (3 x width).
    std::fill(b, b + 3 * width, 0.0);
    const std::size_t n = static_cast<std::size_t>(order_);
    const double* q11 = n11_.get();
    for (int row = 0; row < width; ++row) {
        const double* q_row = q11 + index[row] * n;
        const double* f = n12 + 3 * row;
        for (int col = 0; col < width; ++col) {
            const double q = q_row[index[col]];
            b[col] += f[0] * q;
            b[width + col] += f[1] * q;
            b[2 * width + col] += f[2] * q;
        }
    }
    // T = B N12_k (3 x 3).
    double t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < width; ++col)
            for (int c = 0; c < 3; ++c) t[3 * r + c] += b[r * width + col] * n12[3 * col + c];

    double s[9], snq[9];
    multiply3(pk.n22, t, s);
    multiply3(s, pk.n22, snq);
    for (int e = 0; e < 9; ++e) q22[e] = pk.n22[e] + snq[e];
}

template class ReducedNormalEquations<1>;
template class ReducedNormalEquations<3>;

}  // namespace vorrask::detail
