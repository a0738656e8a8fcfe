// Image values at a point between pixels, in GDAL's warper's conventions:
// pixel (c, r) is centred at Vorrask's (c, r) and covers the square half a
// pixel around it; a point outside every square has no value. Bilinear
// weighs the 2 x 2 pixels around the point, cubic the 4 x 4 (Keys' cubic
// convolution, a = -0.5); where the output is coarser than the image, both
// kernels are stretched along each image axis by the image pixels per output
// pixel (where that exceeds 1.1), as the warper stretches them, which keeps
// finer detail from aliasing. Pixels off the image or equal to the image's
// nodata value drop out and the rest are renormalised.
#ifndef VORRASK_GDAL_ORTHO_RESAMPLE_H
#define VORRASK_GDAL_ORTHO_RESAMPLE_H

#include <vector>

#include "vorrask/ortho.hpp"

namespace vorrask::detail {

// A window of the image, every band, as doubles: band-major, then row by row.
struct ImageWindow {
    int x0 = 0, y0 = 0, width = 0, height = 0, bands = 0;
    int image_width = 0, image_height = 0;
    bool has_nodata = false;
    double nodata = 0;
    std::vector<double> values;

    double at(int band, int c, int r) const {
        return values[(static_cast<std::size_t>(band) * height + (r - y0)) * width + (c - x0)];
    }
};

// A method's kernel for one tile. A kernel of radius R (1 bilinear, 2
// cubic) stretched by ratio k > 1 weighs the pixels floor(x) + 1 - ceil(R k)
// .. floor(x) + ceil(R k) by f((c - x) / k).
struct Kernel {
    Resampling method = Resampling::Bilinear;
    double scale_x = 1, scale_y = 1;  // 1 / the stretch, at most 1
    int radius_x = 1, radius_y = 1;   // pixels read on each side (ceil(R k), or 1 for nearest)
};

// The kernel of `method` stretched by ratio_x and ratio_y (image pixels per
// output pixel along the image's columns and rows; up to 1.1: not at all).
Kernel make_kernel(Resampling method, double ratio_x, double ratio_y);

// Image pixels per output pixel along the image's columns and rows over a
// tile of width x height points (row by row, NaN where none), from the mean
// steps between neighbouring points; 1 where no two neighbours have points.
void image_per_output(const std::vector<double>& sample, const std::vector<double>& line, int width,
                      int height, double* ratio_x, double* ratio_y);

// The window that a tile's points read: [*c0, *c1) x [*r0, *r1), clipped to
// the image; false where no point falls on the image.
bool window_for(const std::vector<double>& sample, const std::vector<double>& line, int image_width,
                int image_height, const Kernel& kernel, int* c0, int* r0, int* c1, int* r1);

// The value of every band at (sample, line); NaN for a band without one.
// Returns false where no band has a value.
bool resample(const ImageWindow& w, const Kernel& kernel, double sample, double line, double* out);

}  // namespace vorrask::detail

#endif
