// True ortho: whether nearer terrain hides an output pixel's ground point
// from the sensor. The first-crossing search (locate_on_dem) decides; a
// cheaper test first clears the rays that surely meet no terrain above
// their ground point, which gives the same answers in less time.
#ifndef VORRASK_GDAL_ORTHO_OCCLUSION_H
#define VORRASK_GDAL_ORTHO_OCCLUSION_H

#include <cstddef>
#include <vector>

#include "vorrask.h"
#include "vorrask/terrain.hpp"

namespace vorrask::detail {

// For n ground points (lon, lat, h on `dem`) seen at image points (sample,
// line): hidden[k] = 1 where the first crossing of the point's ray with the
// terrain lies above the point and more than half of pixel_metres from it.
void hidden_points(const _rpc_2& rpc, const Dem& dem, double pixel_metres, std::size_t n,
                   const double* sample, const double* line, const double* lon, const double* lat,
                   const double* h, unsigned char* hidden);

}  // namespace vorrask::detail

#endif
