// Image footprints on the ground and the pairs of images that overlap.
// A footprint is the convex hull of the image outline located at the low
// and the high end of the height range (or on the DEM where it has heights):
// a pair whose footprints share no area cannot share a tie point.
#ifndef VORRASK_MATCH_FOOTPRINT_H
#define VORRASK_MATCH_FOOTPRINT_H

#include <utility>
#include <vector>

#include "vorrask.h"
#include "vorrask/terrain.hpp"

namespace vorrask::match {

struct LonLat {
    double lon, lat;
};

// The height range of an image's search: the RPC's HEIGHT_OFF +-
// HEIGHT_SCALE.
struct HeightRange {
    double low, high;
};
HeightRange rpc_heights(const _rpc_2& rpc);

// Convex footprint (counter-clockwise) of an image of width x height pixels.
std::vector<LonLat> footprint(const _rpc_2& rpc, int width, int height, const Dem* dem);

// Area (square degrees) shared by two convex polygons.
double shared_area(const std::vector<LonLat>& a, const std::vector<LonLat>& b);

// The convex hull of points, counter-clockwise.
std::vector<LonLat> convex_hull(std::vector<LonLat> points);

// The pairs (i < j) of footprints that share area.
std::vector<std::pair<int, int>> overlapping_pairs(const std::vector<std::vector<LonLat>>& footprints);

}  // namespace vorrask::match

#endif
