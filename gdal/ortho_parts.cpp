/*
 * Maps each row of tiles of the whole image to the one part file that holds it, then serves tiles
 * from there. The constructor opens the parts, checks them against the grid and fills
 * part_of_row_, so that read can index this table without testing for gaps. The datasets opened
 * there are shared by the calls of read and closed by the destructor.
 */
#include "gdal/ortho_parts.h"

#include <cmath>

#include "vorrask/error.hpp"

namespace vorrask::detail {

OrthoParts::OrthoParts(const std::vector<std::string>& paths, const OutputGrid& grid, int tile,
                       int bands, GDALDataType type, bool with_mask)
    : tile_(tile), bands_(bands), type_(type), with_mask_(with_mask) {
    // Rounds up, so that a short last row of tiles counts: 1000 rows in tiles of 256 make 4.
    const int rows_of_tiles = (grid.rows + tile - 1) / tile;
    // -1 marks a row of tiles that no part has claimed yet; the checks for overlaps and gaps rest
    // on it.
    part_of_row_.assign(rows_of_tiles, -1);
    QuietErrors quiet;
    for (const std::string& path : paths) {
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        if (!ds) throw Error("ortho part " + path + ": GDAL cannot read it" + gdal_message());
        parts_.push_back(Part{path, ds, 0});
        auto unfit = [&path](const std::string& what) {
            return Error("ortho part " + path + ": " + what +
                         " (not a part of this output: were the options the same?)");
        };
        double gt[6];
        if (GDALGetGeoTransform(ds, gt) != CE_None) throw unfit("no geotransform");
        if (GDALGetRasterXSize(ds) != grid.columns || GDALGetRasterCount(ds) != bands ||
            GDALGetRasterDataType(GDALGetRasterBand(ds, 1)) != type)
            throw unfit("its columns, bands or data type differ");
        int bx = 0, by = 0;
        GDALGetBlockSize(GDALGetRasterBand(ds, 1), &bx, &by);
        if (bx != tile || by != tile) throw unfit("its tiles differ");
        // The part's top edge in tiles below the whole's: 256 m further south at 0.5 m pixels and
        // tiles of 256 gives 2. A part cut between tiles gives a fraction and is refused below.
        const double first = (grid.north - gt[3]) / grid.res / tile;
        const int row = static_cast<int>(std::lround(first));
        if (std::fabs(gt[1] - grid.res) > 1e-9 * grid.res ||
            std::fabs(gt[0] - grid.west) > 1e-6 * grid.res || std::fabs(first - row) > 1e-6 ||
            row < 0 || row >= rows_of_tiles)
            throw unfit("its grid differs");
        const int count = (GDALGetRasterYSize(ds) + tile - 1) / tile;
        // Only the part that reaches the last row of tiles may end in a short one. With tiles of
        // 256, a part of 600 rows counts as 3 and fits only at the bottom; higher up it would
        // leave pixel rows unfilled.
        if (row + count > rows_of_tiles ||
            (row + count < rows_of_tiles && GDALGetRasterYSize(ds) != count * tile))
            throw unfit("its rows differ");
        parts_.back().first_row = row;
        for (int k = row; k < row + count; ++k) {
            if (part_of_row_[k] >= 0)
                throw Error("ortho part " + path + ": its rows of tiles overlap those of " +
                            parts_[part_of_row_[k]].path);
            part_of_row_[k] = static_cast<int>(parts_.size()) - 1;
        }
    }
    for (int k = 0; k < rows_of_tiles; ++k)
        if (part_of_row_[k] < 0)
            throw Error("ortho parts: none holds row " + std::to_string(k) + " of tiles (of " +
                        std::to_string(rows_of_tiles) + ")");
}

OrthoParts::~OrthoParts() {
    for (Part& p : parts_) GDALClose(p.dataset);
}

bool OrthoParts::read(TileResult* r, std::string* error) const {
    const Part& p = parts_[part_of_row_[r->j0 / tile_]];
    // Tile position within the part: with tiles of 256, j0 = 1280 is row 5 of the whole, and row 1
    // of a part whose first_row is 4.
    const int tx = r->i0 / tile_, ty = r->j0 / tile_ - p.first_row;
    // Blocks are full tiles even at the right and bottom edges, where r->width and r->height may
    // be smaller; the mask below has just the smaller size.
    const std::size_t block =
        static_cast<std::size_t>(tile_) * tile_ * GDALGetDataTypeSizeBytes(type_);
    r->blocks.resize(block * bands_);
    QuietErrors quiet;
    for (int b = 0; b < bands_; ++b)
        if (GDALReadBlock(GDALGetRasterBand(p.dataset, b + 1), tx, ty,
                          r->blocks.data() + b * block) != CE_None) {
            *error = "ortho part " + p.path + ": reading failed" + gdal_message();
            return false;
        }
    // A reused result must not keep the mask of its previous tile.
    r->mask.clear();
    if (with_mask_) {
        r->mask.resize(static_cast<std::size_t>(r->width) * r->height);
        // Read as a pixel window, so the row offset is first_row * tile_ pixels, not a tile index.
        // The mask of band 1 serves for the whole tile.
        if (GDALRasterIO(GDALGetMaskBand(GDALGetRasterBand(p.dataset, 1)), GF_Read, r->i0,
                         r->j0 - p.first_row * tile_, r->width, r->height, r->mask.data(), r->width,
                         r->height, GDT_Byte, 0, 0) != CE_None) {
            *error = "ortho part " + p.path + ": reading its mask failed" + gdal_message();
            return false;
        }
    }
    return true;
}

}  // namespace vorrask::detail
