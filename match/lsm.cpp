/*
 * Refines a match to a fraction of a pixel by least squares, fitting an affine map, a gain and an
 * offset that make the target patch look like the reference patch. refine_match reads a window
 * around each start position and passes them to lsm_refine, which resamples the target, builds the
 * normal equations and has solve return the correction, until the shift settles. target_reach
 * sizes the target window and also bounds the accepted shapes. The result is filled in on success
 * and left untouched on failure.
 */
#include "lsm.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorrask::match {

namespace {

constexpr int kParams = 8;  // x, y, a_xx, a_xy, a_yx, a_yy, gain, offset
// Running out of iterations counts as failure, not as an approximate result.
constexpr int kMaxIterations = 30;
constexpr double kConverged = 1e-4;  // pixels of shift change
constexpr double kMaxMove = 3.0;     // pixels from the start
// Room around the target patch for the shifts and shape changes allowed.
constexpr int kTargetRoom = 6;

// Solves n x = b (kParams unknowns) by Gaussian elimination with partial
// pivoting; false when singular. inv0 and inv1 receive the diagonal of
// n's inverse for the two shift unknowns.
bool solve(double n[kParams][kParams], double b[kParams], double* inv0, double* inv1) {
    // n is copied with three right-hand sides: b and the first two columns of the identity, whose
    // solutions hold the wanted diagonal entries of the inverse.
    double m[kParams][kParams + 3];
    for (int i = 0; i < kParams; ++i) {
        for (int j = 0; j < kParams; ++j) m[i][j] = n[i][j];
        m[i][kParams] = b[i];
        m[i][kParams + 1] = i == 0;
        m[i][kParams + 2] = i == 1;
    }
    for (int c = 0; c < kParams; ++c) {
        int p = c;
        for (int r = c + 1; r < kParams; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        // Written as a negation so that a NaN pivot is refused as well.
        if (!(std::fabs(m[p][c]) > 1e-300)) return false;
        if (p != c)
            for (int j = 0; j < kParams + 3; ++j) std::swap(m[p][j], m[c][j]);
        // Clears the column above the pivot as well as below it, so the matrix ends up diagonal
        // and needs no back substitution.
        for (int r = 0; r < kParams; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            if (f == 0) continue;
            for (int j = c; j < kParams + 3; ++j) m[r][j] -= f * m[c][j];
        }
    }
    // b is overwritten with the solution.
    for (int i = 0; i < kParams; ++i) b[i] = m[i][kParams] / m[i][i];
    *inv0 = m[0][kParams + 1] / m[0][0];
    *inv1 = m[1][kParams + 2] / m[1][1];
    return std::isfinite(*inv0) && std::isfinite(*inv1);
}

// Pearson correlation of two patches of equal size. A positive gain or an offset between them does
// not change it; a flat patch gives 0.
double correlation(const std::vector<double>& p, const std::vector<double>& q) {
    const double n = static_cast<double>(p.size());
    double sp = 0, sq = 0;
    for (std::size_t k = 0; k < p.size(); ++k) sp += p[k], sq += q[k];
    const double mp = sp / n, mq = sq / n;
    double spq = 0, spp = 0, sqq = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        spq += (p[k] - mp) * (q[k] - mq);
        spp += (p[k] - mp) * (p[k] - mp);
        sqq += (q[k] - mq) * (q[k] - mq);
    }
    return spp > 0 && sqq > 0 ? spq / std::sqrt(spp * sqq) : 0.0;
}

}  // namespace

// Half the extent of the box around the mapped patch, plus the room. With half 10, a[0] = 1 and
// a[1] = 0.2 the reach in x is 12 + 6 = 18.
void target_reach(const LsmStart& st, int half, double* reach_x, double* reach_y) {
    *reach_x = half * (std::fabs(st.a[0]) + std::fabs(st.a[1])) + kTargetRoom;
    *reach_y = half * (std::fabs(st.a[2]) + std::fabs(st.a[3])) + kTargetRoom;
}

bool lsm_refine(const gdal::Window& rw, const gdal::Window& tw, const LsmStart& st, int half,
                double min_correlation, LsmResult* result) {
    // A half of 10 gives 21 x 21 = 441 pixels.
    const int side = 2 * half + 1;
    const std::size_t n = static_cast<std::size_t>(side) * side;
    // The reference patch.
    std::vector<double> ref(n);
    for (int v = -half, k = 0; v <= half; ++v)
        for (int u = -half; u <= half; ++u, ++k)
            if (!rw.bilinear(st.ref_x + u, st.ref_y + v, &ref[k])) return false;
    double mean = 0, var = 0;
    for (const double r : ref) mean += r;
    mean /= static_cast<double>(n);
    for (const double r : ref) var += (r - mean) * (r - mean);
    // var is a sum over n pixels, hence the factor n; the mean squared ties the limit to the size
    // of the grey values. A flat patch says nothing about position, and NaN fails too.
    if (!(var > 1e-12 * n * (1 + mean * mean))) return false;

    // A patch squeezed or stretched beyond any real pair of views.
    double reach_x, reach_y;
    target_reach(st, half, &reach_x, &reach_y);
    // With half 10 the limit is 84: an unscaled patch reaches 16, one stretched eight times
    // reaches 86 and is refused.
    if (!(reach_x < 4 * side && reach_y < 4 * side)) return false;

    double p[kParams] = {st.target_x, st.target_y, st.a[0], st.a[1], st.a[2], st.a[3], 1, 0};
    // The target resampled on the patch grid and one pixel around it; the
    // image gradients from central differences on that grid through the
    // inverse of the affine map (one bilinear value per pixel).
    const int ext = side + 2;
    std::vector<double> tv(n), gx(n), gy(n), grid(static_cast<std::size_t>(ext) * ext);
    // Brings tv, gx, gy and the residual sum in line with the current p, so it must run again
    // after p changes. It fails when a pixel has no value or the map is nearly singular and cannot
    // be inverted.
    auto sample = [&](double* out_residual2) {
        for (int v = -half - 1, k = 0; v <= half + 1; ++v)
            for (int u = -half - 1; u <= half + 1; ++u, ++k)
                if (!tw.bilinear(p[0] + p[2] * u + p[3] * v, p[1] + p[4] * u + p[5] * v, &grid[k]))
                    return false;
        const double det = p[2] * p[5] - p[3] * p[4];
        if (!(std::fabs(det) > 1e-6)) return false;
        double s2 = 0;
        for (int v = 0, k = 0; v < side; ++v)
            for (int u = 0; u < side; ++u, ++k) {
                // Skips the ring of one pixel, which is there so that the outermost patch pixels
                // have neighbours for the differences.
                const std::size_t c = static_cast<std::size_t>(v + 1) * ext + (u + 1);
                const double gu = 0.5 * (grid[c + 1] - grid[c - 1]);
                const double gv = 0.5 * (grid[c + ext] - grid[c - ext]);
                tv[k] = grid[c];
                // (gu, gv) = A^T (gx, gy), A = d(x, y) / d(u, v).
                gx[k] = (p[5] * gu - p[4] * gv) / det;
                gy[k] = (-p[3] * gu + p[2] * gv) / det;
                const double e = ref[k] - (p[6] * tv[k] + p[7]);
                s2 += e * e;
            }
        if (out_residual2) *out_residual2 = s2;
        return true;
    };
    // Radiometry from the patches' means and spreads at the start.
    if (!sample(nullptr)) return false;
    {
        double mt = 0, vt = 0;
        for (const double t : tv) mt += t;
        mt /= static_cast<double>(n);
        for (const double t : tv) vt += (t - mt) * (t - mt);
        if (!(vt > 0)) return false;
        // If the reference varies twice as much as the target, the gain starts at 2; means of 120
        // and 50 then give an offset of 120 - 2 * 50 = 20.
        p[6] = std::sqrt(var / vt);
        p[7] = mean - p[6] * mt;
    }
    bool converged = false;
    double q0 = 0, q1 = 0, residual2 = 0;
    for (int it = 0; it < kMaxIterations; ++it) {
        if (!sample(&residual2)) return false;
        double nm[kParams][kParams] = {}, b[kParams] = {};
        for (int v = -half, k = 0; v <= half; ++v)
            for (int u = -half; u <= half; ++u, ++k) {
                const double g = p[6];
                // Derivatives of gain * target + offset, in the order of p. The shape terms are
                // the shift terms times u or v, as those scale the map's coefficients.
                const double row[kParams] = {g * gx[k],     g * gy[k],     g * gx[k] * u,
                                             g * gx[k] * v, g * gy[k] * u, g * gy[k] * v,
                                             tv[k],         1.0};
                const double e = ref[k] - (p[6] * tv[k] + p[7]);
                for (int i = 0; i < kParams; ++i) {
                    b[i] += row[i] * e;
                    // Fills the upper triangle; the lower one is mirrored before solving.
                    for (int j = i; j < kParams; ++j) nm[i][j] += row[i] * row[j];
                }
            }
        for (int i = 0; i < kParams; ++i)
            for (int j = 0; j < i; ++j) nm[i][j] = nm[j][i];
        if (!solve(nm, b, &q0, &q1)) return false;
        for (int i = 0; i < kParams; ++i) p[i] += b[i];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
        // A patch that wanders this far has most likely locked on to other texture.
        if (std::hypot(p[0] - st.target_x, p[1] - st.target_y) > kMaxMove) return false;
        // Convergence is judged on the shift alone, the quantity the caller gets.
        if (std::fabs(b[0]) < kConverged && std::fabs(b[1]) < kConverged) {
            converged = true;
            break;
        }
    }
    // p moved once more after the last sampling, so the patch and the residual are taken again for
    // the final values.
    if (!converged || !sample(&residual2)) return false;
    const double corr = correlation(ref, tv);
    if (!(corr >= min_correlation)) return false;
    // Divided by the pixels in excess of the unknowns: 441 - 8 = 433 for a half of 10.
    const double sigma0 = std::sqrt(residual2 / static_cast<double>(n - kParams));
    result->sample = p[0];
    result->line = p[1];
    // Mean of the standard deviations in x and y: sigma0 = 4 with q0 = 0.0001 and q1 = 0.0004
    // gives 4 * 0.5 * (0.01 + 0.02) = 0.06.
    result->sigma_px = sigma0 * 0.5 * (std::sqrt(std::fabs(q0)) + std::sqrt(std::fabs(q1)));
    result->correlation = corr;
    return true;
}

}  // namespace vorrask::match

namespace vorrask {

bool refine_match(const std::string& reference, double sample, double line,
                  const std::string& target, double target_sample, double target_line,
                  const double a[4], LsmResult* result, int band, int half_window) {
    const gdal::ImageReader ref(reference, band), tgt(target, band);
    const match::LsmStart st{sample, line, target_sample, target_line, {a[0], a[1], a[2], a[3]}};
    const int r = match::kReferenceReach(half_window);
    const int x = static_cast<int>(std::floor(sample)), y = static_cast<int>(std::floor(line));
    double reach_x, reach_y;
    match::target_reach(st, half_window, &reach_x, &reach_y);
    // Stops NaN and huge shapes before the casts to int and the window read below.
    if (!(reach_x < 1e4 && reach_y < 1e4)) return false;
    const int rx = static_cast<int>(std::ceil(reach_x)), ry = static_cast<int>(std::ceil(reach_y));
    const int tx = static_cast<int>(std::floor(target_sample)), ty = static_cast<int>(std::floor(target_line));
    // The two extra pixels cover the centre and the right-hand neighbour bilinear sampling needs:
    // for a target at 100.7 and rx = 16 the window holds columns 84..117. The limit of -1 leaves
    // the correlation for the caller to judge.
    return match::lsm_refine(ref.read(x - r, y - r, 2 * r + 2, 2 * r + 2),
                             tgt.read(tx - rx, ty - ry, 2 * rx + 2, 2 * ry + 2), st, half_window,
                             -1.0, result);
}

}  // namespace vorrask
