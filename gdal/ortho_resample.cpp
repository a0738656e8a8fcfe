/*
 * Finds which window of the image a tile's points need and computes band values at a point from
 * such a window. Both steps use on_image, so they agree on which points count, and
 * resampling_reach ties the window's margin to the pixels each method reads. Bilinear and cubic
 * differ only in the weights they hand to weighted; nearest picks its pixel directly.
 */
#include "gdal/ortho_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorrask::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Half-open, so that rounding to the nearest pixel stays on the image: at width 100, 99.4 is on it
// and 99.5 is not. NaN fails the comparisons and counts as off.
bool on_image(double sample, double line, int width, int height) {
    return sample >= -0.5 && sample < width - 0.5 && line >= -0.5 && line < height - 0.5;
}

// Keys' cubic convolution kernel with a = -0.5 (GDAL's cubic).
double cubic_weight(double x) {
    x = std::fabs(x);
    if (x <= 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// Weighted sum over the pixels c0..c0+n-1 x r0..r0+n-1.
bool weighted(const ImageWindow& w, int c0, int r0, int n, const double* wx, const double* wy,
              double* out) {
    bool any = false;
    for (int b = 0; b < w.bands; ++b) {
        double sum = 0, weight = 0;
        for (int j = 0; j < n; ++j) {
            const int r = r0 + j;
            // Pixels of zero weight are skipped unread, so that a NaN or nodata value there cannot
            // affect the result.
            if (r < 0 || r >= w.image_height || wy[j] == 0) continue;
            for (int i = 0; i < n; ++i) {
                const int c = c0 + i;
                if (c < 0 || c >= w.image_width || wx[i] == 0) continue;
                const double v = w.at(b, c, r);
                if (w.has_nodata && (v == w.nodata || std::isnan(v))) continue;
                sum += wx[i] * wy[j] * v;
                weight += wx[i] * wy[j];
            }
        }
        // Dividing by the weight actually used renormalises: with weights 0.75 and 0.25 and the
        // second pixel nodata, 0.75 v / 0.75 gives v. Cubic weights can be negative and nearly
        // cancel, hence the threshold on the absolute value.
        if (std::fabs(weight) > 1e-9) {
            out[b] = sum / weight;
            any = true;
        } else {
            out[b] = kNaN;
        }
    }
    return any;
}

}  // namespace

// Cubic reads from one pixel before floor(sample) to two after it, bilinear up to one after.
int resampling_reach(Resampling method) { return method == Resampling::Cubic ? 2 : 1; }

bool window_for(const std::vector<double>& sample, const std::vector<double>& line, int image_width,
                int image_height, Resampling method, int* c0, int* r0, int* c1, int* r1) {
    double smin = INFINITY, smax = -INFINITY, lmin = INFINITY, lmax = -INFINITY;
    for (std::size_t k = 0; k < sample.size(); ++k) {
        if (!on_image(sample[k], line[k], image_width, image_height)) continue;  // NaN too
        smin = std::min(smin, sample[k]), smax = std::max(smax, sample[k]);
        lmin = std::min(lmin, line[k]), lmax = std::max(lmax, line[k]);
    }
    // Still infinite, and so out of order, when no point was on the image.
    if (!(smin <= smax)) return false;
    const int reach = resampling_reach(method);
    *c0 = std::max(0, static_cast<int>(std::floor(smin)) - reach);
    *r0 = std::max(0, static_cast<int>(std::floor(lmin)) - reach);
    *c1 = std::min(image_width, static_cast<int>(std::floor(smax)) + reach + 1);
    *r1 = std::min(image_height, static_cast<int>(std::floor(lmax)) + reach + 1);
    return true;
}

// The window must cover the point's pixels, as one from window_for does: at() checks no bounds.
// Off the image, out is left untouched.
bool resample(const ImageWindow& w, Resampling method, double sample, double line, double* out) {
    if (!on_image(sample, line, w.image_width, w.image_height)) return false;
    if (method == Resampling::Nearest) {
        const int c = static_cast<int>(std::floor(sample + 0.5)),
                  r = static_cast<int>(std::floor(line + 0.5));
        bool any = false;
        for (int b = 0; b < w.bands; ++b) {
            const double v = w.at(b, c, r);
            const bool none = w.has_nodata && (v == w.nodata || std::isnan(v));
            out[b] = none ? kNaN : v;
            any = any || !none;
        }
        return any;
    }
    // floor, not truncation: sample -0.3 gives i = -1 and fx = 0.7. Column -1 then drops out in
    // weighted and column 0 takes the full weight.
    const int i = static_cast<int>(std::floor(sample)), j = static_cast<int>(std::floor(line));
    const double fx = sample - i, fy = line - j;
    if (method == Resampling::Bilinear) {
        const double wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy};
        return weighted(w, i, j, 2, wx, wy, out);
    }
    double wx[4], wy[4];
    // The four pixels lie at offsets -1 to 2 from i, so k - 1 is the offset. At fx = 0.5 the
    // weights are -0.0625, 0.5625, 0.5625 and -0.0625.
    for (int k = 0; k < 4; ++k)
        wx[k] = cubic_weight(fx - (k - 1)), wy[k] = cubic_weight(fy - (k - 1));
    return weighted(w, i - 1, j - 1, 4, wx, wy, out);
}

}  // namespace vorrask::detail
