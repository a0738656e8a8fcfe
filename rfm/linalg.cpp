#include "rfm/linalg.h"

#include <algorithm>
#include <memory>
#include <new>

namespace vorrask::detail {

namespace {

// Per step k: each row i != k takes its pivot-column element, negated and
// divided by the pivot, and adds that multiple of row k (still as it was);
// then row k gets the reciprocal of the pivot and is multiplied by it. The
// column k is left out of the row loops, so that they run over plain ranges.
inline void invert_row(double* a, int n, int k, int i, double p) {
    const double* row_k = a + static_cast<long>(k) * n;
    double* row_i = a + static_cast<long>(i) * n;
    row_i[k] = -row_i[k] / p;
    const double f = row_i[k];
    for (int j = 0; j < k; ++j) row_i[j] = row_i[j] + f * row_k[j];
    for (int j = k + 1; j < n; ++j) row_i[j] = row_i[j] + f * row_k[j];
}

inline void invert_pivot_row(double* a, int n, int k, double p) {
    double* row_k = a + static_cast<long>(k) * n;
    row_k[k] = 1.0 / p;
    const double r = row_k[k];
    for (int j = 0; j < k; ++j) row_k[j] = row_k[j] * r;
    for (int j = k + 1; j < n; ++j) row_k[j] = row_k[j] * r;
}

}  // namespace

void invert_in_place(double* a, int n) {
    for (int k = 0; k < n; ++k) {
        const double p = a[static_cast<long>(k) * n + k];
        for (int i = 0; i < n; ++i)
            if (i != k) invert_row(a, n, k, i, p);
        invert_pivot_row(a, n, k, p);
    }
}

namespace {

// Pivots per panel of the threaded elimination, and the least order for it.
constexpr int kPanel = 32;
constexpr int kThreadedOrder = 128;

// The elimination by panels of pivots: one thread finishes the panel's own
// rows (each takes the panel's earlier steps in order), then the rows below
// take the panel's steps in order, split over the threads. Every element
// receives the steps of the sequential elimination in their order, with the
// same reciprocals; two barriers per panel.
void eliminate_by_panels(double* s, double* b, int n, int threads) {
    double r[kPanel];
#pragma omp parallel num_threads(threads)
    for (int first = 0; first < n - 1; first += kPanel) {
        const int last = first + kPanel < n - 1 ? first + kPanel : n - 1;
#pragma omp single
        for (int k = first; k < last; ++k) {
            r[k - first] = 1.0 / s[static_cast<long>(k) * n + k];
            for (int i = k + 1; i < last; ++i) detail::eliminate_row(s, b, n, k, i, r[k - first]);
        }
#pragma omp for schedule(static)
        for (int i = last; i < n; ++i)
            for (int k = first; k < last; ++k) detail::eliminate_row(s, b, n, k, i, r[k - first]);
    }
}

}  // namespace

void solve_with_scratch(const double* a, double* b, int n, double* scratch, int threads) {
    if (n < 1) return;
    if (n == 1) {
        b[0] = b[0] / a[0];
        return;
    }
    std::copy(a, a + static_cast<long>(n) * n, scratch);
    if (threads <= 1 || n < kThreadedOrder) {
        detail::eliminate_and_substitute(scratch, b, n);
        return;
    }
    eliminate_by_panels(scratch, b, n, threads);
    detail::substitute(scratch, b, n);
}

bool solve(const double* a, double* b, int n) {
    if (n < 1) return true;
    if (n == 1) {
        b[0] = b[0] / a[0];
        return true;
    }
    const long count = static_cast<long>(n) * n;
    if (n <= kSmallOrder) {
        double s[kSmallOrder * kSmallOrder];
        std::copy(a, a + count, s);
        detail::eliminate_and_substitute(s, b, n);
        return true;
    }
    std::unique_ptr<double[]> s(new (std::nothrow) double[count]);
    if (!s) return false;
    std::copy(a, a + count, s.get());
    detail::eliminate_and_substitute(s.get(), b, n);
    return true;
}

}  // namespace vorrask::detail
