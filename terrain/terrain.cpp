// The terrain interface: the DEM's shared part (the grid of heights, bilinear
// lookups, the extent, and block maxima for the top of the terrain under a
// ray), the grid DEM, and the entry points that locate image points on a DEM
// (the march itself is in locate.cpp).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "terrain/heights.h"
#include "terrain/locate.h"
#include "terrain/patch.h"
#include "vorrask/error.hpp"
#include "vorrask/terrain.hpp"
#include "vorrask/threads.hpp"

namespace vorrask {

using detail::GridDomain;

Dem::~Dem() = default;

// The shape checks come first because the block summaries below read each cell by index. The
// summaries hold the lowest and highest height of each kBlock by kBlock square and whether it is
// free of NaN, so cell_range can answer for large boxes without visiting every cell.
Dem::Dem(int columns, int rows, std::vector<double> heights, PixelConvention convention,
         std::string heights_note, std::size_t out_of_range_cells)
    : columns_(columns),
      rows_(rows),
      convention_(convention),
      heights_(std::move(heights)),
      heights_note_(std::move(heights_note)),
      out_of_range_cells_(out_of_range_cells) {
    if (columns < 1 || rows < 1)
        throw Error("DEM: the grid has " + std::to_string(columns) + " x " +
                    std::to_string(rows) + " cells; expected at least one");
    // Point grids have no outer half cells, so their domain runs from 0 to columns - 1, and a
    // single column would leave it with no width. A single Area cell still spans -0.5 to 0.5.
    if (convention == PixelConvention::Point && (columns < 2 || rows < 2))
        throw Error("DEM: a pixel-is-point grid needs at least 2 x 2 samples");
    if (heights_.size() != static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))
        throw Error("DEM: " + std::to_string(heights_.size()) + " heights for a grid of " +
                    std::to_string(columns) + " x " + std::to_string(rows) + " cells");
    // This must precede the block pass, so that the summaries describe the heights as they are
    // kept. The count adds to the one the caller passed in.
    out_of_range_cells_ += detail::drop_out_of_range(&heights_);

    // Rounds up: kBlock + 1 columns give two block columns, the second one cell wide.
    block_columns_ = (columns + kBlock - 1) / kBlock;
    block_rows_ = (rows + kBlock - 1) / kBlock;
    // A block with nothing but NaN keeps these infinities, which drop out of any later min or max
    // over blocks.
    block_max_.assign(static_cast<std::size_t>(block_columns_) * block_rows_,
                      -std::numeric_limits<double>::infinity());
    block_min_.assign(block_max_.size(), std::numeric_limits<double>::infinity());
    block_full_.assign(block_max_.size(), 1);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double z = cell(i, j);
            const std::size_t b = static_cast<std::size_t>(j / kBlock) * block_columns_ + i / kBlock;
            if (z > block_max_[b]) block_max_[b] = z;  // false for NaN
            if (z < block_min_[b]) block_min_[b] = z;
            if (std::isnan(z)) block_full_[b] = 0;
        }
    lowest_ = *std::min_element(block_min_.begin(), block_min_.end());
    highest_ = *std::max_element(block_max_.begin(), block_max_.end());
    // With no valid height at all, lowest_ is +infinity and highest_ is -infinity; the comparison
    // fails and both become NaN.
    if (!(lowest_ <= highest_)) lowest_ = highest_ = std::numeric_limits<double>::quiet_NaN();
}

// Called at the end of a derived constructor and not from Dem's own, because it needs the derived
// class's to_ground, with the mapping already set.
void Dem::finish() {
    // The outline of the domain, 64 points an edge: enough for the curved
    // outline of a projected grid to within a small part of a cell.
    const GridDomain d(*this);
    constexpr int kEdgePoints = 64;
    GeoExtent e{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    auto add = [&](double x, double y) {
        double lon, lat;
        if (!to_ground(x, y, &lon, &lat) || !std::isfinite(lon) || !std::isfinite(lat)) return;
        e.min_lon = std::min(e.min_lon, lon);
        e.max_lon = std::max(e.max_lon, lon);
        e.min_lat = std::min(e.min_lat, lat);
        e.max_lat = std::max(e.max_lat, lat);
    };
    // Both ends are included, so the corners are sampled. For 100 Area columns x runs from -0.5 to
    // 99.5, and k = 32 gives 49.5.
    for (int k = 0; k <= kEdgePoints; ++k) {
        const double s = static_cast<double>(k) / kEdgePoints;
        const double x = d.x0 + (d.x1 - d.x0) * s, y = d.y0 + (d.y1 - d.y0) * s;
        add(x, d.y0);
        add(x, d.y1);
        add(d.x0, y);
        add(d.x1, y);
    }
    // If add skipped every point, the minima are still +infinity and the maxima -infinity, and
    // this test fails.
    if (!(e.min_lon <= e.max_lon && e.min_lat <= e.max_lat))
        throw Error("DEM: no point of the grid's outline maps to longitude and latitude");
    extent_ = e;
}

DemHeight Dem::height_at_grid(double x, double y) const {
    DemHeight out;
    if (!GridDomain(*this).contains(x, y)) return out;  // also NaN
    const detail::Patch p = detail::patch_holding(*this, x, y);
    // One NaN corner rules out the whole patch, even where its weight is zero: at (4, 7) a NaN in
    // cell (5, 7) gives NoData although cell (4, 7) has a height.
    if (!p.has_data) {
        out.status = DemStatus::NoData;
        return out;
    }
    out.h = detail::patch_height(p, x, y);
    out.status = DemStatus::Ok;
    return out;
}

DemHeight Dem::height(double lon, double lat) const {
    double x, y;
    if (!to_grid(lon, lat, &x, &y)) return DemHeight{};
    return height_at_grid(x, y);
}

// Range of the cells whose centres lie in the closed box. With exact false, every block touched
// counts whole, so the range can be wider than the true one but not narrower. The bilinear surface
// in the box can also depend on cells just outside it: at x = 2.5 it uses column 2, which a box
// starting there leaves out.
Dem::CellRange Dem::cell_range(double x0, double y0, double x1, double y1, bool exact) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CellRange out{nan, nan, false, false};
    if (!(x0 <= x1 && y0 <= y1)) return out;
    const GridDomain domain(*this);
    // A box reaching past the domain is incomplete from the start, whatever its cells hold.
    bool full = x0 >= domain.x0 && x1 <= domain.x1 && y0 >= domain.y0 && y1 <= domain.y1;
    // Cells whose centres lie in the box, clipped to the grid.
    const double i0 = std::max(0.0, std::ceil(x0)), i1 = std::min(columns_ - 1.0, std::floor(x1));
    const double j0 = std::max(0.0, std::ceil(y0)), j1 = std::min(rows_ - 1.0, std::floor(y1));
    // A box between centres holds no cell: x from 3.2 to 3.8 gives i0 = 4 and i1 = 3. It returns
    // with complete false even when it lies inside the domain.
    if (i0 > i1 || j0 > j1) return out;
    out.has_cells = true;
    // Converted only after clipping, so a huge or infinite box cannot overflow an int.
    const int ia = static_cast<int>(i0), ib = static_cast<int>(i1);
    const int ja = static_cast<int>(j0), jb = static_cast<int>(j1);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (int c = ja / kBlock; c <= jb / kBlock; ++c) {
        const std::size_t row = static_cast<std::size_t>(c) * block_columns_;
        // The block rows' cells within the box (all: whole blocks).
        const int ra = std::max(ja, c * kBlock), rb = std::min(jb, c * kBlock + kBlock - 1);
        // The last block may be cut short by the grid's edge; comparing with rows_ - 1 lets it
        // still count as whole.
        const bool whole_rows = ra == c * kBlock && rb == std::min(rows_ - 1, c * kBlock + kBlock - 1);
        for (int b = ia / kBlock; b <= ib / kBlock; ++b) {
            const int ca = std::max(ia, b * kBlock), cb = std::min(ib, b * kBlock + kBlock - 1);
            if (!exact || (whole_rows && ca == b * kBlock &&
                           cb == std::min(columns_ - 1, b * kBlock + kBlock - 1))) {
                low = std::min(low, block_min_[row + b]);
                high = std::max(high, block_max_[row + b]);
                // In the inexact case a NaN elsewhere in a touched block clears this too, even if
                // it lies outside the box.
                full = full && block_full_[row + b];
                continue;
            }
            for (int j = ra; j <= rb; ++j) {
                const double* z = heights_.data() + static_cast<std::size_t>(j) * columns_;
                for (int i = ca; i <= cb; ++i) {
                    if (std::isnan(z[i])) {
                        full = false;
                        continue;
                    }
                    low = std::min(low, z[i]);
                    high = std::max(high, z[i]);
                }
            }
        }
    }
    // Fails when every cell seen was NaN, and the range then stays NaN while has_cells is true.
    if (high >= low) {
        out.lowest = low;
        out.highest = high;
    }
    out.complete = full;
    return out;
}

// An upper bound over the box's cells, from whole blocks; NaN where the box has no cell or no
// valid height.
double Dem::max_height(double x0, double y0, double x1, double y1, bool* complete) const {
    const CellRange r = cell_range(x0, y0, x1, y1, false);
    if (complete) *complete = r.complete;
    return r.highest;
}

GridDem::GridDem(int columns, int rows, std::vector<double> heights, const double geotransform[6],
                 PixelConvention convention, double nodata, double height_offset)
    : Dem(columns, rows,
          [&] {
              // The nodata test sees the raw value, before the offset: with nodata -9999 and
              // offset 40, -9999 becomes NaN and 100 becomes 140. A NaN nodata equals nothing, but
              // NaN cells stay NaN through the addition.
              for (double& z : heights) z = z == nodata ? std::numeric_limits<double>::quiet_NaN()
                                                        : z + height_offset;
              return std::move(heights);
          }(),
          convention,
          height_offset == 0 ? std::string("heights taken as given")
                             : "heights taken as given, plus a constant " +
                                   std::to_string(height_offset) + " m") {
    for (int k = 0; k < 6; ++k) {
        if (!std::isfinite(geotransform[k]))
            throw Error("DEM: geotransform element " + std::to_string(k) + " is not finite");
        gt_[k] = geotransform[k];
    }
    if (!std::isfinite(height_offset)) throw Error("DEM: the height offset is not finite");
    const double det = gt_[1] * gt_[5] - gt_[2] * gt_[4];
    // The second test also catches a NaN determinant and one so small that its reciprocal
    // overflows.
    if (!(det != 0) || !std::isfinite(1.0 / det))
        throw Error("DEM: the geotransform is degenerate (its pixel axes are parallel)");
    inv_[0] = gt_[5] / det;
    inv_[1] = -gt_[2] / det;
    inv_[2] = -gt_[4] / det;
    inv_[3] = gt_[1] / det;
    finish();
}

bool GridDem::to_grid(double lon, double lat, double* x, double* y) const {
    const double dx = lon - gt_[0], dy = lat - gt_[3];
    *x = (inv_[0] * dx + inv_[1] * dy) - 0.5;
    *y = (inv_[2] * dx + inv_[3] * dy) - 0.5;
    return std::isfinite(*x) && std::isfinite(*y);
}

bool GridDem::to_ground(double x, double y, double* lon, double* lat) const {
    const double c = x + 0.5, r = y + 0.5;
    *lon = gt_[0] + c * gt_[1] + r * gt_[2];
    *lat = gt_[3] + c * gt_[4] + r * gt_[5];
    return std::isfinite(*lon) && std::isfinite(*lat);
}

const char* status_name(LocateStatus status) {
    switch (status) {
        case LocateStatus::Located: return "located";
        case LocateStatus::OffDem: return "off the DEM";
        case LocateStatus::OnNoData: return "on nodata";
        case LocateStatus::NoCrossing: return "no crossing";
        case LocateStatus::Extrapolated: return "located outside the height range";
    }
    return "unknown status";
}

LocatedPoint locate_on_dem(const _rpc_2& rpc, const Dem& dem, double sample, double line) {
    return detail::locate_one(rpc, dem, sample, line);
}

void locate_on_dem(const _rpc_2& rpc, const Dem& dem, std::size_t n, const double* sample,
                   const double* line, double* lon, double* lat, double* h,
                   LocateStatus* status) {
    // Comes before the null check, so an empty batch may pass null arrays.
    if (n == 0) return;
    if (!sample || !line || !lon || !lat || !h)
        throw Error("vorrask::locate_on_dem: null array for a non-empty batch");
    // Points are independent: any split over threads gives the same results.
    // Called from a parallel region (a caller's chunks), the points stay on
    // the caller's thread.
    const int threads = omp_in_parallel() ? 1 : thread_count_now();
    const long count = static_cast<long>(n);
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1 && count > 256)
    // Each pass writes only its own index k, so the threads need no locking. Chunks are handed out
    // as threads become free: 1000 points make three of 256 and one of 232.
    for (long k = 0; k < count; ++k) {
        const LocatedPoint p = detail::locate_one(rpc, dem, sample[k], line[k]);
        lon[k] = p.lon;
        lat[k] = p.lat;
        h[k] = p.h;
        if (status) status[k] = p.status;
    }
}

}  // namespace vorrask
