// Image points located on a digital elevation model: the first point of the
// terrain that each image ray meets, seen from the sensor.
//
// The DEM
//   A regular grid of heights (metres above the WGS84 ellipsoid, the RPC's
//   heights) with a mapping between longitude/latitude and grid positions.
//   Heights between cell centres are bilinear. Where a cell's value covers
//   the cell (pixel-is-area, the usual case) heights reach the outer edges of
//   the outer cells, the outer half cell taking the edge values; where values
//   are samples at the cell centres (pixel-is-point) heights exist only
//   between the outer centres. Bilinear needs the four cells around a point:
//   a point next to a nodata cell has no height.
//   Sources: GridDem below (arrays the caller has), and GdalDem
//   (vorrask/gdal_dem.hpp, the GDAL component) for any raster GDAL reads.
//
// Locating
//   locate_on_dem marches down the ray of an image point from the top of the
//   terrain under it (the DEM's highest cell in the region the ray crosses
//   within the RPC's height range HEIGHT_OFF +- HEIGHT_SCALE), in steps that
//   move the ground point by at most one DEM cell. Along each step the
//   bilinear surface is followed cell by cell, so that the first crossing is
//   found also where the ray only clips a ridge between two steps. The
//   crossing is then refined until the height is on the bilinear surface to
//   well below a millimetre and the point projects onto the image point to
//   better than 1e-6 px. The ray at a height is the single-ray localisation
//   (SingleRayIntersectionRMF), so the record's correction is used.
//   A ray that meets a nodata cell or leaves the DEM before it meets the
//   terrain gets no answer: the terrain it might have met there is unknown.
//
// Python (the module's m.localization(col, row, dem=...)) and the command
// line (vorrask locate RPC --dem DEM) call locate_on_dem on arrays.
#ifndef VORRASK_TERRAIN_HPP
#define VORRASK_TERRAIN_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "error.hpp"
#include "vorrask.h"

namespace vorrask {

// What a cell's value stands for (GDAL's AREA_OR_POINT metadata).
enum class PixelConvention { Area, Point };

// The state of a height looked up in a DEM.
enum class DemStatus : std::uint8_t {
    Ok = 0,
    NoData = 1,  // one of the four cells around the point has no value
    OffDem = 2,  // outside the grid (or the mapping to it failed)
};

struct DemHeight {
    double h = std::numeric_limits<double>::quiet_NaN();  // metres, NaN unless Ok
    DemStatus status = DemStatus::OffDem;
};

// Longitude and latitude bounds (degrees) of where a DEM has heights.
struct GeoExtent {
    double min_lon, max_lon, min_lat, max_lat;
};

// A DEM: the heights of a grid and the mapping of ground points onto it.
// Grid position (x, y) = (i, j) is the centre of cell (column i, row j).
// Immutable after construction; any number of threads may use one object.
class VORRASK_API Dem {
public:
    virtual ~Dem();
    Dem(const Dem&) = delete;
    Dem& operator=(const Dem&) = delete;

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    PixelConvention convention() const { return convention_; }
    // The height of a cell (metres above the ellipsoid), NaN where it has none.
    double cell(int column, int row) const {
        return heights_[static_cast<std::size_t>(row) * columns_ + column];
    }

    // The grid position of a ground point; false where the mapping fails.
    virtual bool to_grid(double lon, double lat, double* x, double* y) const = 0;
    // The ground point of a grid position; false where the mapping fails.
    virtual bool to_ground(double x, double y, double* lon, double* lat) const = 0;

    // The bilinear height at a ground point, and at a grid position.
    DemHeight height(double lon, double lat) const;
    DemHeight height_at_grid(double x, double y) const;

    // Where heights exist, in longitude and latitude.
    GeoExtent extent() const { return extent_; }
    // What was done to the source's heights to make them ellipsoidal, for
    // the user (e.g. "heights taken as given").
    const std::string& heights_note() const { return heights_note_; }

    // The highest cell with a value whose centre lies within the grid box
    // [x0, x1] x [y0, y1] (or close to it: the answer may come from a few
    // cells around the box, never from fewer), NaN where there is none.
    // complete (where given): whether the box lies inside the grid and every
    // cell consulted has a value.
    double max_height(double x0, double y0, double x1, double y1, bool* complete = nullptr) const;

protected:
    // heights: rows * columns values, row by row from row 0; NaN for no data.
    Dem(int columns, int rows, std::vector<double> heights, PixelConvention convention,
        std::string heights_note);
    // Derived classes call this once their mapping works: finds the extent
    // from the mapped outline of the grid.
    void finish();

private:
    int columns_, rows_;
    PixelConvention convention_;
    std::vector<double> heights_;
    std::string heights_note_;
    GeoExtent extent_{};
    // Maxima of blocks of kBlock x kBlock cells (-inf for blocks without
    // data), and whether each block has a value in every cell.
    static constexpr int kBlock = 8;
    int block_columns_ = 0, block_rows_ = 0;
    std::vector<double> block_max_;
    std::vector<char> block_full_;
};

// A DEM on a geographic (WGS84 longitude/latitude) grid held in memory.
// geotransform: GDAL's six numbers, mapping the corner (col, row) = (0, 0) of
// the first cell: lon = g[0] + col * g[1] + row * g[2],
// lat = g[3] + col * g[4] + row * g[5]. A cell's value sits at its centre,
// (col + 0.5, row + 0.5), whatever the convention (as GDAL reports rasters
// of both conventions). Cells equal to `nodata` (or NaN) have no value;
// height_offset (metres) is added to every value (e.g. a constant geoid
// undulation). Throws vorrask::Error on sizes that do not match, a
// degenerate geotransform or non-finite numbers.
class VORRASK_API GridDem : public Dem {
public:
    GridDem(int columns, int rows, std::vector<double> heights, const double geotransform[6],
            PixelConvention convention = PixelConvention::Area,
            double nodata = std::numeric_limits<double>::quiet_NaN(), double height_offset = 0);

    bool to_grid(double lon, double lat, double* x, double* y) const override;
    bool to_ground(double x, double y, double* lon, double* lat) const override;

private:
    double gt_[6];
    double inv_[4];  // inverse of the linear part
};

// Per-point outcome of locating on a DEM.
enum class LocateStatus : std::uint8_t {
    Located = 0,
    OffDem = 1,      // the ray left the DEM before it met the terrain
    OnNoData = 2,    // the ray met a cell without a value before the terrain
    NoCrossing = 3,  // the ray does not meet the terrain within HEIGHT_OFF +- HEIGHT_SCALE
};

// "located", "off the DEM", "on nodata", "no crossing".
VORRASK_API const char* status_name(LocateStatus status);

struct LocatedPoint {
    double lon, lat, h;  // degrees, degrees, metres above the ellipsoid; NaN unless Located
    LocateStatus status;
};

// One corrected image point (sample, line in Vorrask's pixels: 0-based, at
// pixel centres) to the first point of the terrain its ray meets.
VORRASK_API LocatedPoint locate_on_dem(const _rpc_2& rpc, const Dem& dem, double sample,
                                       double line);

// Arrays of n points; status may be null (any other null array for n > 0
// throws Error). Point for point the results of the function above, whatever
// the thread count (vorrask/threads.hpp).
VORRASK_API void locate_on_dem(const _rpc_2& rpc, const Dem& dem, std::size_t n,
                               const double* sample, const double* line, double* lon, double* lat,
                               double* h, LocateStatus* status = nullptr);

}  // namespace vorrask

#endif
