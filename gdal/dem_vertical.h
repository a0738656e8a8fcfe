// Heights of a DEM raster made ellipsoidal: through PROJ where the raster's
// reference declares a gravity-related vertical datum and PROJ has its grid,
// by a constant where the caller gives one, else as given.
#ifndef VORRASK_GDAL_DEM_VERTICAL_H
#define VORRASK_GDAL_DEM_VERTICAL_H

#include <string>
#include <vector>

#include <ogr_spatialref.h>

#include "vorrask/gdal_dem.hpp"

namespace vorrask::detail {

// z: the window's heights row by row (NaN for no data), cell (i, j) at
// geotransform position (i + 0.5, j + 0.5) in the raster's reference.
// Returns the note for Dem::heights_note().
std::string make_ellipsoidal(const OGRSpatialReference* srs, const double gt[6], int columns,
                             int rows, std::vector<double>* z, const GdalDemOptions& options);

}  // namespace vorrask::detail

#endif
