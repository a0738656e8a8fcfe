// DEMs from any single-band raster GDAL reads (GeoTIFF, SRTM .hgt, DTED,
// ASCII grids, VRT, ...): part of the GDAL component (library VorraskGdal,
// CMake target Vorrask::Gdal).
//
//   - Geographic WGS84 grids map longitude and latitude onto the grid
//     directly; grids in any other reference (UTM, national grids, other
//     datums) through GDAL's and PROJ's coordinate transformations.
//   - A raster without a spatial reference is taken as WGS84 longitude and
//     latitude.
//   - The band's nodata value marks cells without a height, as do values
//     outside the terrain's range (vorrask/terrain.hpp); AREA_OR_POINT=
//     Point metadata makes the values samples at the cell centres.
//   - Heights: where the raster's reference declares a geoid (or other
//     gravity-related) vertical datum and PROJ has the grid it needs, the
//     heights are converted to ellipsoidal heights through PROJ; otherwise
//     they are taken as given. A constant geoid_offset (metres, added to
//     every height) replaces the conversion: it covers small areas where the
//     geoid undulation is known. heights_note() says which was done.
//   - Threads: a PROJ transformation serves one thread at a time; a DEM
//     that is not in WGS84 longitude and latitude keeps one per thread that
//     uses it at once.
#ifndef VORRASK_GDAL_DEM_HPP
#define VORRASK_GDAL_DEM_HPP

#include <memory>
#include <vector>
#include <string>

#include "gdal.hpp"
#include "terrain.hpp"

namespace vorrask {

struct GdalDemOptions {
    int band = 1;
    // Added to every height instead of a geoid conversion, where set.
    bool has_geoid_offset = false;
    double geoid_offset = 0;
    // Reads only the part of the raster that covers this longitude and
    // latitude box (with a margin of a few cells), where set: an image's
    // footprint in a large DEM.
    bool has_window = false;
    GeoExtent window{};
};

class VORRASK_GDAL_API GdalDem : public Dem {
public:
    // Throws vorrask::Error naming the file: not there, a directory, not a
    // raster GDAL reads, no such band, no
    // geotransform, a window it does not cover, a reference GDAL cannot
    // transform from WGS84.
    static std::unique_ptr<GdalDem> open(const std::string& path,
                                         const GdalDemOptions& options = {});
    ~GdalDem() override;

    bool to_grid(double lon, double lat, double* x, double* y) const override;
    bool to_ground(double x, double y, double* lon, double* lat) const override;

    // Whether ground points reach the grid through a coordinate
    // transformation (a projected or non-WGS84 raster).
    bool transformed() const;

    struct Impl;

private:
    GdalDem(int columns, int rows, std::vector<double> heights, PixelConvention convention,
            std::string note, std::size_t out_of_range_cells, std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorrask

#endif
