#include "gdal/ortho_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorrask::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest stretch of a kernel: a bound on the work and the window
// whatever the ratio.
constexpr double kLargestStretch = 64;
// Ratios up to this leave the kernels as they are: an output at about the
// image's resolution (its rounded ground sampling distance, pixels seldom
// square on the ground) aliases nothing a stretch would remove, and keeps
// the values of gdalwarp at that resolution.
constexpr double kLeastStretch = 1.1;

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

double bilinear_weight(double x) { return std::max(0.0, 1 - std::fabs(x)); }

// Weighted sum over the pixels c0..c0+nx-1 x r0..r0+ny-1.
bool weighted(const ImageWindow& w, int c0, int r0, int nx, int ny, const double* wx,
              const double* wy, double* out) {
    bool any = false;
    for (int b = 0; b < w.bands; ++b) {
        double sum = 0, weight = 0;
        for (int j = 0; j < ny; ++j) {
            const int r = r0 + j;
            if (r < 0 || r >= w.image_height || wy[j] == 0) continue;
            for (int i = 0; i < nx; ++i) {
                const int c = c0 + i;
                if (c < 0 || c >= w.image_width || wx[i] == 0) continue;
                const double v = w.at(b, c, r);
                if (w.has_nodata && (v == w.nodata || std::isnan(v))) continue;
                sum += wx[i] * wy[j] * v;
                weight += wx[i] * wy[j];
            }
        }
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

Kernel make_kernel(Resampling method, double ratio_x, double ratio_y) {
    Kernel k;
    k.method = method;
    if (method == Resampling::Nearest) return k;
    const int radius = method == Resampling::Cubic ? 2 : 1;
    auto stretch = [radius](double ratio, double* scale, int* reach) {
        ratio = std::min(kLargestStretch, ratio);
        const bool stretched = ratio > kLeastStretch;
        *scale = stretched ? 1 / ratio : 1;
        *reach = stretched ? static_cast<int>(std::ceil(radius * ratio)) : radius;
    };
    stretch(ratio_x, &k.scale_x, &k.radius_x);
    stretch(ratio_y, &k.scale_y, &k.radius_y);
    return k;
}

void image_per_output(const std::vector<double>& sample, const std::vector<double>& line, int width,
                      int height, double* ratio_x, double* ratio_y) {
    // The mean steps of sample and line along output columns (di) and rows
    // (dj): the image's axes' rows of the mapping's Jacobian, whose lengths
    // are the image pixels per output pixel along them, whatever the turn
    // between the grids.
    double ds_di = 0, dl_di = 0, ds_dj = 0, dl_dj = 0;
    long n_i = 0, n_j = 0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * width + i;
            if (std::isnan(sample[k])) continue;
            if (i + 1 < width && !std::isnan(sample[k + 1]))
                ds_di += sample[k + 1] - sample[k], dl_di += line[k + 1] - line[k], ++n_i;
            if (j + 1 < height && !std::isnan(sample[k + width]))
                ds_dj += sample[k + width] - sample[k], dl_dj += line[k + width] - line[k], ++n_j;
        }
    if (n_i == 0 || n_j == 0) {
        *ratio_x = *ratio_y = 1;
        return;
    }
    *ratio_x = std::hypot(ds_di / n_i, ds_dj / n_j);
    *ratio_y = std::hypot(dl_di / n_i, dl_dj / n_j);
}

bool window_for(const std::vector<double>& sample, const std::vector<double>& line, int image_width,
                int image_height, const Kernel& kernel, int* c0, int* r0, int* c1, int* r1) {
    double smin = INFINITY, smax = -INFINITY, lmin = INFINITY, lmax = -INFINITY;
    for (std::size_t k = 0; k < sample.size(); ++k) {
        if (!on_image(sample[k], line[k], image_width, image_height)) continue;  // NaN too
        smin = std::min(smin, sample[k]), smax = std::max(smax, sample[k]);
        lmin = std::min(lmin, line[k]), lmax = std::max(lmax, line[k]);
    }
    if (!(smin <= smax)) return false;
    *c0 = std::max(0, static_cast<int>(std::floor(smin)) - kernel.radius_x);
    *r0 = std::max(0, static_cast<int>(std::floor(lmin)) - kernel.radius_y);
    *c1 = std::min(image_width, static_cast<int>(std::floor(smax)) + kernel.radius_x + 1);
    *r1 = std::min(image_height, static_cast<int>(std::floor(lmax)) + kernel.radius_y + 1);
    return true;
}

bool resample(const ImageWindow& w, const Kernel& kernel, double sample, double line, double* out) {
    if (!on_image(sample, line, w.image_width, w.image_height)) return false;
    if (kernel.method == Resampling::Nearest) {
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
    const int i = static_cast<int>(std::floor(sample)), j = static_cast<int>(std::floor(line));
    const double fx = sample - i, fy = line - j;
    double (*f)(double) = kernel.method == Resampling::Cubic ? cubic_weight : bilinear_weight;
    // Pixels i + 1 - radius .. i + radius (the others weigh nothing).
    const int nx = 2 * kernel.radius_x, ny = 2 * kernel.radius_y;
    constexpr int kMost = 2 * 128 + 2;
    double wx[kMost], wy[kMost];
    auto weights = [f, &kernel](double frac, int radius, double scale, int n, double* wt) {
        if (kernel.method == Resampling::Bilinear && radius == 1) {  // exactly 1 - frac, frac
            wt[0] = 1 - frac, wt[1] = frac;
            return;
        }
        for (int k = 0; k < n; ++k) wt[k] = f((k + 1 - radius - frac) * scale);
    };
    weights(fx, kernel.radius_x, kernel.scale_x, nx, wx);
    weights(fy, kernel.radius_y, kernel.scale_y, ny, wy);
    return weighted(w, i + 1 - kernel.radius_x, j + 1 - kernel.radius_y, nx, ny, wx, wy, out);
}

}  // namespace vorrask::detail
