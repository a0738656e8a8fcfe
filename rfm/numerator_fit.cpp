#include "rfm/numerator_fit.h"

#include <cmath>

namespace vorrask::detail {

namespace {

// Cholesky solution of the symmetric positive definite a x = b (order n,
// row-major, lower triangle used); b receives x. False when a pivot falls
// below `tolerance` times its diagonal element: the system is singular to
// working precision (e.g. too few height layers for the cubic terms).
bool cholesky_solve(double* a, double* b, int n, double tolerance) {
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        const double diagonal = d;
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        if (!(d > tolerance * diagonal)) return false;
        d = std::sqrt(d);
        a[j * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    return true;
}

// Pivots below this share of their diagonal mean a rank-deficient grid.
constexpr double kSingular = 1e-12;

}  // namespace

void rpc_terms(const Normalised& n, double* t) {
    double unit[kTermCount] = {};
    for (int k = 0; k < kTermCount; ++k) {
        unit[k] = 1;
        t[k] = polynomial(unit, n);
        unit[k] = 0;
    }
}

bool fit_numerator(const std::vector<double>& terms, const std::vector<double>& x,
                   const double* den, double* num) {
    double a[kTermCount * kTermCount] = {}, b[kTermCount] = {}, row[kTermCount];
    for (size_t i = 0; i < x.size(); ++i) {
        const double* t = &terms[i * kTermCount];
        double d = 0;
        for (int k = 0; k < kTermCount; ++k) d += den[k] * t[k];
        for (int k = 0; k < kTermCount; ++k) row[k] = t[k] / d;
        for (int r = 0; r < kTermCount; ++r) {
            for (int c = 0; c <= r; ++c) a[r * kTermCount + c] += row[r] * row[c];
            b[r] += row[r] * x[i];
        }
    }
    if (!cholesky_solve(a, b, kTermCount, kSingular)) return false;
    for (int k = 0; k < kTermCount; ++k) {
        if (!std::isfinite(b[k])) return false;
        num[k] = b[k];
    }
    return true;
}

}  // namespace vorrask::detail
