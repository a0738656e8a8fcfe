// The DEM's part under an orthoimage: read at once where it is small, tile
// by tile where it is not (a fine DEM under a large image).
#ifndef VORRASK_GDAL_ORTHO_DEM_H
#define VORRASK_GDAL_ORTHO_DEM_H

#include <string>

#include "vorrask/terrain.hpp"

namespace vorrask::detail {

// About how many cells of the DEM raster `path` the longitude/latitude box
// covers (its outline mapped onto the raster's grid, clipped to it); -1
// where the raster or its reference cannot be read (GdalDem::open then says
// why).
double dem_cells_under(const std::string& path, const GeoExtent& box);

}  // namespace vorrask::detail

#endif
