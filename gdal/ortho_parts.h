// An orthoimage computed in parts (each a band of whole rows of tiles, a
// GeoTIFF tiled as the whole) and put together: the parts' tiles copied into
// the whole as they were written.
#ifndef VORRASK_GDAL_ORTHO_PARTS_H
#define VORRASK_GDAL_ORTHO_PARTS_H

#include <gdal.h>

#include <string>
#include <vector>

#include "gdal/ortho_values.h"

namespace vorrask::detail {

class OrthoParts {
public:
    // Opens the parts and checks them against the whole: the grid's columns
    // and pixel size, the bands, the data type, the tile size, each part
    // starting on a row of tiles, all together holding every row once.
    // Throws Error naming the part that does not fit.
    OrthoParts(const std::vector<std::string>& paths, const OutputGrid& grid, int tile, int bands,
               GDALDataType type, bool with_mask);
    ~OrthoParts();
    OrthoParts(const OrthoParts&) = delete;
    OrthoParts& operator=(const OrthoParts&) = delete;

    // The whole's tile at (r->i0, r->j0), r->width x r->height pixels, into
    // r->blocks (band after band) and r->mask where the parts have one.
    // One call at a time. False with the reason in *error.
    bool read(TileResult* r, std::string* error) const;

private:
    struct Part {
        std::string path;
        GDALDatasetH dataset = nullptr;
        int first_row = 0;  // of tiles
    };
    std::vector<Part> parts_;
    std::vector<int> part_of_row_;
    int tile_, bands_;
    GDALDataType type_;
    bool with_mask_;
};

}  // namespace vorrask::detail

#endif
