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
    std::vector<std::size_t> next(lower_first_.begin(), lower_first_.end() - 1);
    for (int f = 0; f < n; ++f)
        for (std::int64_t b = pattern.row_first[f] + 1; b < pattern.row_first[f + 1]; ++b) {
            const std::size_t at = next[pattern.block_image[b]]++;
            lower_row_[at] = f;
            lower_local_[at] = static_cast<int>(b - pattern.row_first[f]);
        }
    const std::size_t mm = static_cast<std::size_t>(pattern.m) * pattern.m;
    block_factor_.assign(mm * n, 0.0);
    work_.r.assign(order_, 0.0);
    work_.z.assign(order_, 0.0);
    work_.p.assign(order_, 0.0);
    work_.q.assign(order_, 0.0);
}

bool ReducedConjugateGradients::factor_blocks(const double* values) {
    const ReducedPattern& pt = *pattern_;
    const int m = pt.m;
    bool ok = true;
    for (int f = 0; f < pt.free_count; ++f) {
        double* l = &block_factor_[static_cast<std::size_t>(m) * m * f];
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < m; ++c)
                l[r * m + c] = c <= r ? values[pt.position(f, 0, c, r)] : 0.0;
        for (int c = 0; c < m && ok; ++c) {
            double d = l[c * m + c];
            for (int k = 0; k < c; ++k) d -= l[c * m + k] * l[c * m + k];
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
// the blocks of earlier rows that hold f (their columns, transposed).
void ReducedConjugateGradients::multiply(const double* v, const double* x, double* y, int threads) const {
    const ReducedPattern& pt = *pattern_;
    const int m = pt.m;
#pragma omp parallel for schedule(dynamic, kImagesPerTask) num_threads(threads) if (threads > 1)
    for (int f = 0; f < pt.free_count; ++f) {
        double* yf = y + static_cast<std::size_t>(m) * f;
        const double* xf = x + static_cast<std::size_t>(m) * f;
        for (int r = 0; r < m; ++r) {
            double sum = 0.0;
            for (int c = 0; c < r; ++c) sum += v[pt.position(f, 0, c, r)] * xf[c];
            const double* col = v + pt.position(f, 0, r, r);
            for (int c = r; c < m; ++c) sum += col[c - r] * xf[c];
            const std::int64_t first = pt.row_first[f], last = pt.row_first[f + 1];
            const double* run = col + (m - r);
            for (std::int64_t b = first + 1; b < last; ++b, run += m) {
                const double* xg = x + static_cast<std::size_t>(m) * pt.block_image[b];
                for (int c = 0; c < m; ++c) sum += run[c] * xg[c];
            }
            for (std::size_t e = lower_first_[f]; e < lower_first_[f + 1]; ++e) {
                const int g = lower_row_[e];
                const double* xg = x + static_cast<std::size_t>(m) * g;
                for (int c = 0; c < m; ++c) sum += v[pt.position(g, lower_local_[e], c, r)] * xg[c];
            }
            yf[r] = sum;
        }
    }
}

void ReducedConjugateGradients::precondition(const double* r, double* z, int threads) const {
    const ReducedPattern& pt = *pattern_;
    const int m = pt.m;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int f = 0; f < pt.free_count; ++f) {
        const double* l = &block_factor_[static_cast<std::size_t>(m) * m * f];
        const double* rf = r + static_cast<std::size_t>(m) * f;
        double* zf = z + static_cast<std::size_t>(m) * f;
        for (int i = 0; i < m; ++i) {
            double s = rf[i];
            for (int k = 0; k < i; ++k) s -= l[i * m + k] * zf[k];
            zf[i] = s / l[i * m + i];
        }
        for (int i = m - 1; i >= 0; --i) {
            double s = zf[i];
            for (int k = i + 1; k < m; ++k) s -= l[k * m + i] * zf[k];
            zf[i] = s / l[i * m + i];
        }
    }
}

double ReducedConjugateGradients::dot(const double* a, const double* b, int threads) const {
    const std::size_t chunks = (order_ + kDotChunk - 1) / kDotChunk;
    if (chunks <= 1 || threads <= 1) {
        double total = 0.0;
        for (std::size_t c = 0; c < chunks; ++c) {
            double s = 0.0;
            for (std::size_t i = c * kDotChunk; i < std::min(order_, (c + 1) * kDotChunk); ++i) s += a[i] * b[i];
            total += s;
        }
        return total;
    }
    std::vector<double> part(chunks);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::size_t c = 0; c < chunks; ++c) {
        double s = 0.0;
        for (std::size_t i = c * kDotChunk; i < std::min(order_, (c + 1) * kDotChunk); ++i) s += a[i] * b[i];
        part[c] = s;
    }
    double total = 0.0;
    for (double s : part) total += s;
    return total;
}

bool ReducedConjugateGradients::run(const double* values, const double* b, double* x, double tolerance, int threads,
                                    Work& w, long long* iterations) const {
    const std::size_t n = order_;
    std::fill(x, x + n, 0.0);
    std::copy(b, b + n, w.r.begin());
    const double b_norm = std::sqrt(dot(b, b, threads));
    if (b_norm == 0) return true;
    if (!std::isfinite(b_norm)) return false;
    const double goal = tolerance * b_norm;
    precondition(w.r.data(), w.z.data(), threads);
    std::copy(w.z.begin(), w.z.end(), w.p.begin());
    double rz = dot(w.r.data(), w.z.data(), threads);
    // Far more than a well-preconditioned system needs; a system that does
    // not converge in them is not solved.
    const long long most = std::max<long long>(1000, 4 * static_cast<long long>(n));
    for (long long it = 0; it < most; ++it) {
        multiply(values, w.p.data(), w.q.data(), threads);
        const double pq = dot(w.p.data(), w.q.data(), threads);
        if (!(pq > 0)) return false;
        const double alpha = rz / pq;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * w.p[i];
            w.r[i] -= alpha * w.q[i];
        }
        ++*iterations;
        if (std::sqrt(dot(w.r.data(), w.r.data(), threads)) <= goal) return true;
        precondition(w.r.data(), w.z.data(), threads);
        const double rz_next = dot(w.r.data(), w.z.data(), threads);
        const double beta = rz_next / rz;
        rz = rz_next;
        for (std::size_t i = 0; i < n; ++i) w.p[i] = w.z[i] + beta * w.p[i];
    }
    return false;
}

bool ReducedConjugateGradients::solve(const double* values, const double* b, double* x, double tolerance,
                                      int threads, long long* iterations) {
    if (!factor_blocks(values)) return false;
    return run(values, b, x, tolerance, threads, work_, iterations);
}

bool ReducedConjugateGradients::inverse_on_pattern(const double* values, double* out, double tolerance,
                                                   int threads, long long* iterations) {
    if (!factor_blocks(values)) return false;
    const ReducedPattern& pt = *pattern_;
    const int columns = static_cast<int>(order_);
    bool ok = true;
    long long total = 0;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(+ : total)
    {
        Work w;
        w.r.resize(order_), w.z.resize(order_), w.p.resize(order_), w.q.resize(order_);
        std::vector<double> unit(order_, 0.0), column(order_);
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < columns; ++i) {
            unit[i] = 1.0;
            long long here = 0;
            const bool solved = run(values, unit.data(), column.data(), tolerance, 1, w, &here);
            unit[i] = 0.0;
            total += here;
            if (!solved) {
#pragma omp atomic write
                ok = false;
                continue;
            }
            // Column i of the pattern lists rows at or below i: A^-1(row, i).
            for (int e = pt.columns[i]; e < pt.columns[i + 1]; ++e) out[e] = column[pt.rows[e]];
        }
    }
    *iterations += total;
    return ok;
}

}  // namespace vorrask::detail
