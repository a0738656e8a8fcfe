#include "rfm/linalg.h"

#include <algorithm>
#include <memory>
#include <new>

namespace vorrask::detail {

void invert_in_place(double* a, int n) {
    for (int k = 0; k < n; ++k) {
        double* row_k = a + static_cast<long>(k) * n;
        const double p = row_k[k];
        // 1. the pivot column, negated and divided by the pivot
        for (int i = 0; i < n; ++i)
            if (i != k) a[static_cast<long>(i) * n + k] = -a[static_cast<long>(i) * n + k] / p;
        // 2. the reciprocal of the pivot
        row_k[k] = 1.0 / p;
        // 3. the rest of the matrix, with the pivot row still as it was
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            double* row_i = a + static_cast<long>(i) * n;
            const double f = row_i[k];
            for (int j = 0; j < n; ++j)
                if (j != k) row_i[j] = row_i[j] + f * row_k[j];
        }
        // 4. the pivot row, times the reciprocal
        const double r = row_k[k];
        for (int j = 0; j < n; ++j)
            if (j != k) row_k[j] = row_k[j] * r;
    }
}

void solve_with_scratch(const double* a, double* b, int n, double* scratch) {
    if (n < 1) return;
    if (n == 1) {
        b[0] = b[0] / a[0];
        return;
    }
    std::copy(a, a + static_cast<long>(n) * n, scratch);
    detail::eliminate_and_substitute(scratch, b, n);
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
