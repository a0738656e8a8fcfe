// SIFT features of an image, computed tile by tile over windows read
// through GDAL: memory follows the tile size. Each tile is scaled to 8 bits
// between its own robust percentiles; invalid pixels carry no feature.
#ifndef VORRASK_MATCH_FEATURES_H
#define VORRASK_MATCH_FEATURES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vorrask/gdal_image.hpp"

namespace vorrask::match {

constexpr int kDescriptorSize = 128;

struct Features {
    std::vector<float> x, y;                // pixels, Vorrask's convention
    std::vector<float> response;            // SIFT's detector response
    std::vector<std::uint8_t> descriptors;  // kDescriptorSize per feature
    std::size_t size() const { return x.size(); }
    const std::uint8_t* descriptor(std::size_t k) const {
        return descriptors.data() + k * kDescriptorSize;
    }
};

// The tiles of an image of width x height pixels, tile x tile each (the
// last ones smaller), row by row.
struct TileGrid {
    int width, height, tile, columns, rows;
    TileGrid(int width, int height, int tile);
    int count() const { return columns * rows; }
    void rect(int k, int* x0, int* y0, int* w, int* h) const;
};

// The 8-bit image of a window: values mapped linearly from the window's
// low to its high percentile of valid values onto 0..255 (clamped); invalid
// pixels get the middle grey. False where the window has no valid pixel or
// no contrast between the percentiles.
bool scale_to_8bit(const gdal::Window& window, double low_percent, double high_percent,
                   std::vector<std::uint8_t>* out);

// The features whose positions fall in tile k (read with a margin around
// it, so that features near a tile's edge see their whole neighbourhood):
// at most max_features, the strongest.
Features tile_features(const gdal::ImageReader& raster, const TileGrid& grid, int k, int max_features);

// One image whose features may be wanted.
struct FeatureJob {
    std::string path;
    int band, width, height, tile, max_per_tile;
    int tiles() const { return TileGrid(width, height, tile).count(); }
    // Bytes of the arrays that take the features while its tiles are done.
    double room_bytes() const;
};

// Working memory of SIFT on one tile of `tile` pixels (its read window, the
// doubled first octave and the pyramids), bytes.
double sift_bytes(int tile);
// Bytes of the arrays that hold up to `count` features.
constexpr double kBytesPerFeature = kDescriptorSize + 3 * sizeof(float);

// The features of the images images[which[i]], in that order, the tiles of
// all of them spread over `threads` threads; tile_done is called after each
// tile from one thread at a time. Each tile's features depend on the tile
// alone: the same for any thread count and any set of images done at once.
std::vector<Features> image_features(const std::vector<FeatureJob>& images, const std::vector<int>& which,
                                     int threads, const std::function<void()>& tile_done);

// Bytes a set of features holds.
double held_bytes(const Features& f);

}  // namespace vorrask::match

#endif
