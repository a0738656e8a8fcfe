// Image windows of one band through GDAL.
#include <gdal.h>
#include <cpl_error.h>

#include <algorithm>
#include <cmath>

#include "gdal/gdal_errors.h"
#include "vorrask/gdal_image.hpp"

namespace vorrask::gdal {

using detail::gdal_reason;
using detail::QuietErrors;

// Opens the image and keeps it open for the reader's lifetime. The band number counts from 1, as
// in GDAL.
ImageReader::ImageReader(const std::string& path, int band) : path_(path) {
    if (!available()) throw Error(path + ": GDAL has no raster drivers");
    QuietErrors quiet;
    dataset_ = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!dataset_) throw Error(path + ": cannot open the image: " + gdal_reason());
    width_ = GDALGetRasterXSize(dataset_);
    height_ = GDALGetRasterYSize(dataset_);
    const int bands = GDALGetRasterCount(dataset_);
    if (band < 1 || band > bands) {
        // Closed by hand, because the destructor does not run for an object whose constructor
        // throws.
        GDALClose(dataset_);
        throw Error(path + ": no band " + std::to_string(band) + " (the image has " +
                    std::to_string(bands) + ")");
    }
    // The band handle belongs to the dataset and must not be used after the dataset is closed.
    band_ = GDALGetRasterBand(dataset_, band);
}

ImageReader::~ImageReader() {
    if (dataset_) GDALClose(dataset_);
}

// Clips the request to the image and reads what remains, so the result may be smaller than asked
// and start elsewhere: callers must use win.x0 and win.y0. With x0 = -2 and w = 5 the window
// starts at 0 and has min(width, 3) columns. A GDAL dataset serves one thread at a time, so
// threads sharing a reader must take turns.
Window ImageReader::read(int x0, int y0, int w, int h) const {
    Window win;
    win.x0 = std::max(0, x0);
    win.y0 = std::max(0, y0);
    win.w = std::min(width_, x0 + w) - win.x0;
    win.h = std::min(height_, y0 + h) - win.y0;
    // A request entirely outside the image is not an error: it gives an empty window.
    if (win.w <= 0 || win.h <= 0) {
        win.w = win.h = 0;
        return win;
    }
    const std::size_t n = static_cast<std::size_t>(win.w) * win.h;
    win.values.resize(n);
    win.valid.resize(n);
    QuietErrors quiet;
    GDALRasterBandH band = static_cast<GDALRasterBandH>(band_);
    CPLErr err = GDALRasterIO(band, GF_Read, win.x0, win.y0, win.w, win.h, win.values.data(),
                              win.w, win.h, GDT_Float32, 0, 0);
    if (err == CE_None)
        err = GDALRasterIO(GDALGetMaskBand(band), GF_Read, win.x0, win.y0, win.w, win.h,
                           win.valid.data(), win.w, win.h, GDT_Byte, 0, 0);
    if (err != CE_None)
        throw Error(path_ + ": cannot read the window of columns " + std::to_string(win.x0) + ".." +
                    std::to_string(win.x0 + win.w - 1) + ", rows " + std::to_string(win.y0) + ".." +
                    std::to_string(win.y0 + win.h - 1) + ": " + gdal_reason());
    // Reduces GDAL's mask, where nonzero is valid, to 0 or 1, and also drops NaN and infinite
    // values that the mask lets through.
    for (std::size_t k = 0; k < n; ++k)
        win.valid[k] = win.valid[k] != 0 && std::isfinite(win.values[k]);
    return win;
}

// Only lowers GDAL's process-wide cache limit and returns the limit found. Passing that value back
// later does not raise it again; zero or less only asks for it.
long long limit_block_cache(long long bytes) {
    const GIntBig before = GDALGetCacheMax64();
    if (bytes > 0 && bytes < before) GDALSetCacheMax64(bytes);
    return before;
}

}  // namespace vorrask::gdal
