// Image windows through GDAL: part of the GDAL component (library
// VorraskGdal). A band's pixels are read by windows, never as a whole, so
// that memory follows the window size: the values as floats and GDAL's mask
// (nodata, alpha band, per-dataset mask, NaN) as a validity flag.
//
// Pixels: Vorrask's convention, integer coordinates at pixel centres; the
// window's pixel (i, j) is the image's column x0 + i, row y0 + j.
// Threads: one ImageReader serves one thread (GDAL's datasets are not
// shared); open one per thread on the same file.
#ifndef VORRASK_GDAL_IMAGE_HPP
#define VORRASK_GDAL_IMAGE_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "gdal.hpp"

namespace vorrask::gdal {

// A rectangle of pixels, row by row.
struct Window {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<float> values;
    std::vector<std::uint8_t> valid;  // 1 where the pixel has a value

    float at(int i, int j) const { return values[static_cast<std::size_t>(j) * w + i]; }
    bool ok(int i, int j) const { return valid[static_cast<std::size_t>(j) * w + i] != 0; }
    // Bilinear value at image position (x, y); false where one of the four
    // pixels is outside the window or invalid.
    bool bilinear(double x, double y, double* value) const {
        const double fx = x - x0, fy = y - y0;
        if (w < 2 || h < 2 || !(fx >= 0 && fy >= 0 && fx <= w - 1 && fy <= h - 1)) return false;
        const int i = static_cast<int>(fx) < w - 2 ? static_cast<int>(fx) : w - 2;
        const int j = static_cast<int>(fy) < h - 2 ? static_cast<int>(fy) : h - 2;
        const std::size_t k = static_cast<std::size_t>(j) * w + i;
        if (!valid[k] || !valid[k + 1] || !valid[k + w] || !valid[k + w + 1]) return false;
        const double u = fx - i, v = fy - j;
        *value = (1 - v) * ((1 - u) * values[k] + u * values[k + 1]) +
                 v * ((1 - u) * values[k + w] + u * values[k + w + 1]);
        return true;
    }
};

class VORRASK_GDAL_API ImageReader {
public:
    // Throws vorrask::Error naming the file: unreadable, or without the band.
    ImageReader(const std::string& path, int band = 1);
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& path() const { return path_; }

    // The window clipped to the image (empty where nothing of it is inside).
    // Throws vorrask::Error naming the file and the window when GDAL cannot
    // read it.
    Window read(int x0, int y0, int w, int h) const;

private:
    std::string path_;
    void* dataset_ = nullptr;  // GDALDatasetH
    void* band_ = nullptr;     // GDALRasterBandH
    int width_ = 0, height_ = 0;
};

// GDAL keeps the blocks it read in one process-wide cache (5 % of the
// memory by default). Lowers that cache to at most `bytes` (never raises
// it); returns the limit before.
VORRASK_GDAL_API long long limit_block_cache(long long bytes);

}  // namespace vorrask::gdal

#endif
