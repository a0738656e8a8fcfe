#include "rfm/linalg.h"

#include "rfm/instruction_sets.h"

#include <algorithm>
#include <memory>
#include <new>

namespace vorrask::detail {

VORRASK_AVX_CLONES void invert_in_place(double* a, int n) { detail::invert_steps(a, n); }

namespace {

// Pivots per panel of the threaded elimination, and the least order for it.
constexpr int kPanel = 32;
constexpr int kThreadedOrder = 128;
// Rows below the panels per thread of the elimination. Each panel's own
// rows are a serial step inside the region, two barriers a panel: a thread
// takes part only for as many rows as repay its waits there, which on a
// busy machine can each last a time slice.
constexpr int kRowsPerThread = 96;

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

VORRASK_AVX_CLONES void solve_with_scratch(const double* a, double* b, int n, double* scratch,
                                           int threads) {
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
    const int useful = n / kRowsPerThread;
    if (useful < 2) {
        detail::eliminate_and_substitute(scratch, b, n);
        return;
    }
    eliminate_by_panels(scratch, b, n, threads < useful ? threads : useful);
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
