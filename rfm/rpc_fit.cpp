#include "rfm/rpc_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorrask::detail {

namespace {

constexpr int kTerms = kTermCount;
constexpr int kUnknowns = 2 * kTerms - 1;  // numerator, denominator without its constant
// Reweighting passes: the first fits Num - x Den, the later ones divide
// each row by the previous denominator so that the image misfit itself is
// minimised.
constexpr int kReweightPasses = 4;
// Ridge on the coefficients, relative to the mean diagonal of the normal
// matrix: enough to tame the numerator/denominator trade-off, far too small
// to move the fit.
constexpr double kRidge = 1e-12;

// Cholesky solution of the symmetric positive definite a x = b (order n,
// row-major, lower triangle used); b receives x. False when a pivot is not
// positive or, with a tolerance, falls below `tolerance` times its diagonal
// element: the system is singular to working precision (e.g. too few height
// layers for the cubic terms).
bool cholesky_solve(double* a, double* b, int n, double tolerance) {
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        const double diagonal = d;
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        if (!(tolerance > 0 ? d > tolerance * diagonal : d > 0)) return false;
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

// Pivots below this share of their diagonal mean a rank-deficient grid
// (numerator-only fit; the full fit's ridge keeps its system definite).
constexpr double kSingular = 1e-12;

// Fits one image coordinate x (normalised) = Num / Den over the terms.
void fit_ratio(const std::vector<double>& terms, const std::vector<double>& x, double* num,
               double* den) {
    const size_t n = x.size();
    std::fill(num, num + kTerms, 0.0);
    std::fill(den, den + kTerms, 0.0);
    den[0] = 1;
    std::vector<double> row(kUnknowns);
    for (int pass = 0; pass < kReweightPasses; ++pass) {
        std::vector<double> a(kUnknowns * kUnknowns, 0.0), b(kUnknowns, 0.0);
        for (size_t i = 0; i < n; ++i) {
            const double* t = &terms[i * kTerms];
            double d = 0;
            for (int k = 0; k < kTerms; ++k) d += den[k] * t[k];
            const double w = 1.0 / (d * d);
            for (int k = 0; k < kTerms; ++k) row[k] = t[k];
            for (int k = 1; k < kTerms; ++k) row[kTerms + k - 1] = -x[i] * t[k];
            for (int r = 0; r < kUnknowns; ++r) {
                const double wr = w * row[r];
                for (int c = 0; c <= r; ++c) a[r * kUnknowns + c] += wr * row[c];
                b[r] += wr * x[i];
            }
        }
        double trace = 0;
        for (int r = 0; r < kUnknowns; ++r) trace += a[r * kUnknowns + r];
        const double ridge = kRidge * trace / kUnknowns;
        for (int r = 0; r < kUnknowns; ++r) {
            a[r * kUnknowns + r] += ridge;
            for (int c = r + 1; c < kUnknowns; ++c) a[r * kUnknowns + c] = a[c * kUnknowns + r];
        }
        if (!cholesky_solve(a.data(), b.data(), kUnknowns, 0)) return;
        for (int k = 0; k < kTerms; ++k) num[k] = b[k];
        for (int k = 1; k < kTerms; ++k) den[k] = b[kTerms + k - 1];
    }
}

}  // namespace

void rpc_terms(const Normalised& n, double* t) {
    double unit[kTerms] = {};
    for (int k = 0; k < kTerms; ++k) {
        unit[k] = 1;
        t[k] = polynomial(unit, n);
        unit[k] = 0;
    }
}

bool fit_numerator(const std::vector<double>& terms, const std::vector<double>& x,
                   const double* den, double* num) {
    double a[kTerms * kTerms] = {}, b[kTerms] = {}, row[kTerms];
    for (size_t i = 0; i < x.size(); ++i) {
        const double* t = &terms[i * kTerms];
        double d = 0;
        for (int k = 0; k < kTerms; ++k) d += den[k] * t[k];
        for (int k = 0; k < kTerms; ++k) row[k] = t[k] / d;
        for (int r = 0; r < kTerms; ++r) {
            for (int c = 0; c <= r; ++c) a[r * kTerms + c] += row[r] * row[c];
            b[r] += row[r] * x[i];
        }
    }
    if (!cholesky_solve(a, b, kTerms, kSingular)) return false;
    for (int k = 0; k < kTerms; ++k) {
        if (!std::isfinite(b[k])) return false;
        num[k] = b[k];
    }
    return true;
}

}  // namespace vorrask::detail

namespace vorrask {

using namespace detail;

_rpc_2 fit_rpc(const std::vector<RpcFitPoint>& grid, int samples, int lines) {
    _rpc_2 rpc;
    std::memset(&rpc, 0, sizeof(rpc));
    double lat_min = 1e9, lat_max = -1e9, lon_min = 1e9, lon_max = -1e9, h_min = 1e9,
           h_max = -1e9;
    for (const RpcFitPoint& c : grid) {
        lat_min = std::min(lat_min, c.lat), lat_max = std::max(lat_max, c.lat);
        lon_min = std::min(lon_min, c.lon), lon_max = std::max(lon_max, c.lon);
        h_min = std::min(h_min, c.h), h_max = std::max(h_max, c.h);
    }
    rpc.LINE_OFF = 0.5 * lines, rpc.LINE_SCALE = 0.5 * lines;
    rpc.SAMP_OFF = 0.5 * samples, rpc.SAMP_SCALE = 0.5 * samples;
    rpc.LAT_OFF = 0.5 * (lat_min + lat_max), rpc.LAT_SCALE = 0.5 * (lat_max - lat_min);
    rpc.LONG_OFF = 0.5 * (lon_min + lon_max), rpc.LONG_SCALE = 0.5 * (lon_max - lon_min);
    rpc.HEIGHT_OFF = std::round(0.5 * (h_min + h_max));
    rpc.HEIGHT_SCALE = std::round(0.5 * (h_max - h_min));
    if (rpc.HEIGHT_SCALE < 1) rpc.HEIGHT_SCALE = 1;

    std::vector<double> terms(grid.size() * kTerms), xs(grid.size()), ys(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const RpcFitPoint& c = grid[i];
        rpc_terms(normalise(rpc, c.lat, c.lon, c.h), &terms[i * kTerms]);
        xs[i] = (c.sample - rpc.SAMP_OFF) / rpc.SAMP_SCALE;
        ys[i] = (c.line - rpc.LINE_OFF) / rpc.LINE_SCALE;
    }
    fit_ratio(terms, xs, rpc.SAMP_NUM_COEFF, rpc.SAMP_DEN_COEFF);
    fit_ratio(terms, ys, rpc.LINE_NUM_COEFF, rpc.LINE_DEN_COEFF);
    return rpc;
}

RpcFitError rpc_fit_error(const _rpc_2& rpc, const std::vector<RpcFitPoint>& check) {
    RpcFitError e;
    double sum = 0;
    for (const RpcFitPoint& c : check) {
        const Normalised n = normalise(rpc, c.lat, c.lon, c.h);
        const ImagePoint m = apply_correction(rpc, model_pixels(rpc, ratios(rpc, n)));
        const double d = std::hypot(m.samp - c.sample, m.line - c.line);
        sum += d * d;
        e.max_px = std::max(e.max_px, std::isfinite(d) ? d : 1e300);
    }
    e.rms_px = check.empty() ? 0 : std::sqrt(sum / check.size());
    return e;
}

}  // namespace vorrask
