// Image values at a point between pixels, in GDAL's warper's conventions:
// pixel (c, r) is centred at Vorrask's (c, r) and covers the square half a
// pixel around it; a point outside every square has no value. Bilinear
// weighs the 2 x 2 pixels around the point, cubic the 4 x 4 (Keys' cubic
// convolution, a = -0.5); pixels off the image or equal to the image's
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

// Pixels on each side of the point's pixel that the method reads.
int resampling_reach(Resampling method);

// The window that a tile's points read: [*c0, *c1) x [*r0, *r1), clipped to
// the image; false where no point falls on the image.
bool window_for(const std::vector<double>& sample, const std::vector<double>& line, int image_width,
                int image_height, Resampling method, int* c0, int* r0, int* c1, int* r1);

// The value of every band at (sample, line); NaN for a band without one.
// Returns false where no band has a value.
bool resample(const ImageWindow& w, Resampling method, double sample, double line, double* out);

}  // namespace vorrask::detail

#endif
