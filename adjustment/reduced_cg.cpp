/*
 * Solves symmetric positive definite block systems by conjugate gradients, with the Cholesky
 * factors of the diagonal blocks as preconditioner, reading the matrix in place from the one
 * triangle the pattern stores. prepare() must come first: it keeps a pointer to the pattern, which
 * has to outlive the later calls, and indexes the blocks by their other image. Both entry points
 * then factor the diagonal blocks of the given values and hand over to run(), which iterates on B
 * columns at once. Vectors are interleaved, element i of column k at i * B + k. Sums are formed in
 * an order that does not depend on the thread count.
 */
#include "adjustment/reduced_cg.h"

#include <algorithm>
#include <cmath>

namespace vorrask::detail {

namespace {

// Elements per chunk of a dot product (a fixed size: the same sum for any
// thread count).
constexpr std::size_t kDotChunk = 2048;
// Free images per task of a product.
constexpr int kImagesPerTask = 16;

}  // namespace

// Builds the transposed index by a counting sort, so that multiply() can find the blocks stored in
// other rows. Blocks start at row_first[f] + 1 because the first of a row is its diagonal block.
// With blocks (0,1), (0,2) and (1,2), lower_first_ becomes 0, 0, 1, 3: image 1 owns entry 0, image
// 2 entries 1 and 2. Call it again whenever the pattern changes.
void ReducedConjugateGradients::prepare(const ReducedPattern& pattern) {
    pattern_ = &pattern;
    const int n = pattern.free_count;
    order_ = static_cast<std::size_t>(pattern.m) * n;
    lower_first_.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int f = 0; f < n; ++f)
        for (std::int64_t b = pattern.row_first[f] + 1; b < pattern.row_first[f + 1]; ++b)
            ++lower_first_[static_cast<std::size_t>(pattern.block_image[b]) + 1];
    for (int g = 0; g < n; ++g) lower_first_[g + 1] += lower_first_[g];
    lower_row_.resize(lower_first_[n]);
    lower_local_.resize(lower_first_[n]);
    // Write cursors, one per image. The last offset is the total and starts no list, so it is left
    // out.
    std::vector<std::size_t> next(lower_first_.begin(), lower_first_.end() - 1);
    for (int f = 0; f < n; ++f)
        for (std::int64_t b = pattern.row_first[f] + 1; b < pattern.row_first[f + 1]; ++b) {
            // Rows are visited in ascending order, so each image's list is ascending too, which
            // fixes the order of the sums in multiply().
            const std::size_t at = next[pattern.block_image[b]]++;
            lower_row_[at] = f;
            // The block's rank within its own row, as position() takes it; the diagonal block is
            // 0.
            lower_local_[at] = static_cast<int>(b - pattern.row_first[f]);
        }
    const std::size_t mm = static_cast<std::size_t>(pattern.m) * pattern.m;
    block_factor_.assign(mm * n, 0.0);
}

// Writes the lower Cholesky factor L of each m x m diagonal block, row-major, for precondition().
// The factors must come from the same values as the system being solved. Returns false at a pivot
// that is not positive, and the factors are then not usable.
bool ReducedConjugateGradients::factor_blocks(const double* values) {
    const ReducedPattern& pt = *pattern_;
    const int m = pt.m;
    bool ok = true;
    for (int f = 0; f < pt.free_count; ++f) {
        double* l = &block_factor_[static_cast<std::size_t>(m) * m * f];
        // The diagonal block is stored from the diagonal down, so element (r, c) is read from
        // column c with c <= r.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < m; ++c)
                l[r * m + c] = c <= r ? values[pt.position(f, 0, c, r)] : 0.0;
        for (int c = 0; c < m && ok; ++c) {
            double d = l[c * m + c];
            for (int k = 0; k < c; ++k) d -= l[c * m + k] * l[c * m + k];
            // Written as a negation so that a NaN pivot is refused as well.
            if (!(d > 0)) {
                ok = false;
                break;
            }
            d = std::sqrt(d);
            l[c * m + c] = d;
            for (int r = c + 1; r < m; ++r) {
                double v = l[r * m + c];
                for (int k = 0; k < c; ++k) v -= l[r * m + k] * l[c * m + k];
                l[r * m + c] = v / d;
            }
        }
    }
    return ok;
}

// y = A x, block row by block row: the diagonal block (kept from the
// diagonal down in f's columns), the blocks of f's row (f's columns), then
// the blocks of earlier rows that hold f (their columns, transposed). Each
// column of y sums in that order.
template <int B>
void ReducedConjugateGradients::multiply(const double* v, const double* x, double* y, int threads) const {
    const ReducedPattern& pt = *pattern_;
    const int m = pt.m;
#pragma omp parallel for schedule(dynamic, kImagesPerTask) num_threads(threads) if (threads > 1)
    for (int f = 0; f < pt.free_count; ++f) {
        const double* xf = x + static_cast<std::size_t>(m) * f * B;
        for (int r = 0; r < m; ++r) {
            double sum[B];
            for (int b = 0; b < B; ++b) sum[b] = 0.0;
            for (int c = 0; c < r; ++c) {
                const double a = v[pt.position(f, 0, c, r)];
                for (int b = 0; b < B; ++b) sum[b] += a * xf[c * B + b];
            }
            // From the diagonal on, row r is read by symmetry as column r, whose values lie one
            // after another.
            const double* col = v + pt.position(f, 0, r, r);
            for (int c = r; c < m; ++c)
                for (int b = 0; b < B; ++b) sum[b] += col[c - r] * xf[c * B + b];
            const std::int64_t first = pt.row_first[f], last = pt.row_first[f + 1];
            // The column has m - r values in the diagonal block, then m for each further block of
            // the row. With m = 6 and r = 2, run starts 4 values past the diagonal and moves on by
            // 6 per block.
            const double* run = col + (m - r);
            for (std::int64_t k = first + 1; k < last; ++k, run += m) {
                const double* xg = x + static_cast<std::size_t>(m) * pt.block_image[k] * B;
                for (int c = 0; c < m; ++c)
                    for (int b = 0; b < B; ++b) sum[b] += run[c] * xg[c * B + b];
            }
            // These blocks sit in the columns of an earlier image g. Row r crosses those columns,
            // so each element needs its own position() instead of a running pointer.
            for (std::size_t e = lower_first_[f]; e < lower_first_[f + 1]; ++e) {
                const int g = lower_row_[e];
                const double* xg = x + static_cast<std::size_t>(m) * g * B;
                for (int c = 0; c < m; ++c) {
                    const double a = v[pt.position(g, lower_local_[e], c, r)];
                    for (int b = 0; b < B; ++b) sum[b] += a * xg[c * B + b];
                }
            }
            // Each task writes the rows of its own image and no others, so no reduction is needed.
            // y must not overlap x, which other tasks are still reading.
            double* yr = y + (static_cast<std::size_t>(m) * f + r) * B;
            for (int b = 0; b < B; ++b) yr[b] = sum[b];
        }
    }
}

// Solves L L^T z = r for each image's block: forward substitution into z, then backward
// substitution in place. Blocks do not interact, so the images can be split among threads freely.
template <int B>
void ReducedConjugateGradients::precondition(const double* r, double* z, int threads) const {
    const ReducedPattern& pt = *pattern_;
    const int m = pt.m;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int f = 0; f < pt.free_count; ++f) {
        const double* l = &block_factor_[static_cast<std::size_t>(m) * m * f];
        const double* rf = r + static_cast<std::size_t>(m) * f * B;
        double* zf = z + static_cast<std::size_t>(m) * f * B;
        for (int b = 0; b < B; ++b) {
            for (int i = 0; i < m; ++i) {
                double s = rf[i * B + b];
                for (int k = 0; k < i; ++k) s -= l[i * m + k] * zf[k * B + b];
                zf[i * B + b] = s / l[i * m + i];
            }
            for (int i = m - 1; i >= 0; --i) {
                double s = zf[i * B + b];
                // L^T is read from L with the indices swapped, since the upper half of the stored
                // factor is zero.
                for (int k = i + 1; k < m; ++k) s -= l[k * m + i] * zf[k * B + b];
                zf[i * B + b] = s / l[i * m + i];
            }
        }
    }
}

// Per column: the sum in order of the chunks' sums, each in order.
template <int B>
void ReducedConjugateGradients::dot(const double* a, const double* b, int threads, double* out) const {
    // Rounded up: an order of 5000 gives 3 chunks, the last with 904 elements. An order of 0 gives
    // none, and the result stays 0.
    const std::size_t chunks = (order_ + kDotChunk - 1) / kDotChunk;
    auto chunk_sum = [&](std::size_t c, double* s) {
        for (int k = 0; k < B; ++k) s[k] = 0.0;
        for (std::size_t i = c * kDotChunk; i < std::min(order_, (c + 1) * kDotChunk); ++i)
            for (int k = 0; k < B; ++k) s[k] += a[i * B + k] * b[i * B + k];
    };
    for (int k = 0; k < B; ++k) out[k] = 0.0;
    // The sequential path also adds chunk by chunk. One running sum would round differently from
    // the threaded path.
    if (chunks <= 1 || threads <= 1) {
        double s[B];
        for (std::size_t c = 0; c < chunks; ++c) {
            chunk_sum(c, s);
            for (int k = 0; k < B; ++k) out[k] += s[k];
        }
        return;
    }
    std::vector<double> part(chunks * B);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::size_t c = 0; c < chunks; ++c) chunk_sum(c, &part[c * B]);
    for (std::size_t c = 0; c < chunks; ++c)
        for (int k = 0; k < B; ++k) out[k] += part[c * B + k];
}

// Preconditioned conjugate gradients on B independent columns that share the matrix passes. The
// first `columns` are real, the rest padding. x is cleared before b is read, so the two must not
// overlap. Returns false on a non-finite right-hand side, a breakdown or too many iterations; x
// then holds an unfinished iterate. One failing column fails the whole group.
template <int B>
bool ReducedConjugateGradients::run(const double* values, const double* b, double* x, int columns, double tolerance,
                                    int threads, Work& w, long long* iterations) const {
    const std::size_t n = order_ * B;
    w.r.resize(n), w.z.resize(n), w.p.resize(n), w.q.resize(n);
    std::fill(x, x + n, 0.0);
    std::copy(b, b + n, w.r.begin());
    double norm[B], goal[B], rz[B], pq[B], rr[B];
    bool active[B];
    dot<B>(b, b, threads, norm);
    int left = 0;
    for (int k = 0; k < B; ++k) {
        norm[k] = std::sqrt(norm[k]);
        // A NaN norm would fail the comparison below and pass for a zero column, giving x = 0 and
        // success.
        if (k < columns && !std::isfinite(norm[k])) return false;
        // A zero right-hand side is already solved by x = 0, and iterating on it would divide 0 by
        // 0.
        active[k] = k < columns && norm[k] > 0;
        left += active[k];
        // The tolerance is relative to b: 1e-10 with a norm of 50 stops at a residual of 5e-9.
        goal[k] = tolerance * norm[k];
    }
    if (left == 0) return true;
    precondition<B>(w.r.data(), w.z.data(), threads);
    std::copy(w.z.begin(), w.z.end(), w.p.begin());
    dot<B>(w.r.data(), w.z.data(), threads, rz);
    // Far more than a well-preconditioned system needs; a system that does
    // not converge in them is not solved.
    const long long most = std::max<long long>(1000, 4 * static_cast<long long>(order_));
    for (long long it = 0; it < most; ++it) {
        multiply<B>(values, w.p.data(), w.q.data(), threads);
        dot<B>(w.p.data(), w.q.data(), threads, pq);
        double alpha[B];
        for (int k = 0; k < B; ++k) {
            // p^T A p is positive for a positive definite matrix and a non-zero p. Anything else,
            // NaN included, ends the solve.
            if (active[k] && !(pq[k] > 0)) return false;
            alpha[k] = active[k] ? rz[k] / pq[k] : 0.0;
        }
        for (std::size_t i = 0; i < order_; ++i)
            for (int k = 0; k < B; ++k)
                if (active[k]) {
                    x[i * B + k] += alpha[k] * w.p[i * B + k];
                    w.r[i * B + k] -= alpha[k] * w.q[i * B + k];
                }
        dot<B>(w.r.data(), w.r.data(), threads, rr);
        for (int k = 0; k < B; ++k)
            if (active[k]) {
                // Counted per active column, so one pass over B columns may add up to B.
                ++*iterations;
                if (std::sqrt(rr[k]) <= goal[k]) active[k] = false, --left;
            }
        if (left == 0) return true;
        precondition<B>(w.r.data(), w.z.data(), threads);
        double rz_next[B], beta[B];
        dot<B>(w.r.data(), w.z.data(), threads, rz_next);
        for (int k = 0; k < B; ++k) {
            // Padding and zero columns have rz = 0, so the quotient is formed for active columns
            // only.
            beta[k] = active[k] ? rz_next[k] / rz[k] : 0.0;
            rz[k] = rz_next[k];
        }
        for (std::size_t i = 0; i < order_; ++i)
            for (int k = 0; k < B; ++k)
                if (active[k]) w.p[i * B + k] = w.z[i * B + k] + beta[k] * w.p[i * B + k];
    }
    return false;
}

// One right-hand side, with the threads used inside the products. The factors and work_ belong to
// the object, so it serves one call at a time.
bool ReducedConjugateGradients::solve(const double* values, const double* b, double* x, double tolerance,
                                      int threads, long long* iterations) {
    if (!factor_blocks(values)) return false;
    return run<1>(values, b, x, 1, tolerance, threads, work_, iterations);
}

bool ReducedConjugateGradients::inverse_on_pattern(const double* values, double* out, double tolerance,
                                                   int threads, long long* iterations) {
    if (!factor_blocks(values)) return false;
    const ReducedPattern& pt = *pattern_;
    const int columns = static_cast<int>(order_);
    // Rounded up; were kColumns 4, an order of 10 would give 3 groups, the last with 2 real
    // columns.
    const int groups = (columns + kColumns - 1) / kColumns;
    bool ok = true;
    long long total = 0;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(+ : total)
    {
        // Each thread has its own work vectors, while the factors are shared and only read.
        Work w;
        std::vector<double> unit(order_ * kColumns, 0.0), solution(order_ * kColumns);
#pragma omp for schedule(dynamic, 1)
        for (int g = 0; g < groups; ++g) {
            const int first = g * kColumns;
            const int count = std::min(kColumns, columns - first);
            for (int k = 0; k < count; ++k) unit[static_cast<std::size_t>(first + k) * kColumns + k] = 1.0;
            long long here = 0;
            const bool solved = run<kColumns>(values, unit.data(), solution.data(), count, tolerance, 1, w, &here);
            // Clearing just the ones that were set returns unit to all zeros for the next group,
            // without refilling the whole array.
            for (int k = 0; k < count; ++k) unit[static_cast<std::size_t>(first + k) * kColumns + k] = 0.0;
            total += here;
            if (!solved) {
#pragma omp atomic write
                // The other groups still run, since a loop shared by threads cannot be left early.
                // The columns of a failed group are not written to out.
                ok = false;
                continue;
            }
            // Column i of the pattern lists rows at or below i: A^-1(row, i).
            for (int k = 0; k < count; ++k) {
                // Each column i belongs to one group, so no two threads write the same element of
                // out.
                const int i = first + k;
                for (int e = pt.columns[i]; e < pt.columns[i + 1]; ++e)
                    out[e] = solution[static_cast<std::size_t>(pt.rows[e]) * kColumns + k];
            }
        }
    }
    *iterations += total;
    return ok;
}

}  // namespace vorrask::detail
