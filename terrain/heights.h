// Which DEM values are heights of the terrain: the rule every DEM source
// applies before its values become a Dem.
#ifndef VORRASK_TERRAIN_HEIGHTS_H
#define VORRASK_TERRAIN_HEIGHTS_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "vorrask/terrain.hpp"

namespace vorrask::detail {

// Values outside kLowestTerrain .. kHighestTerrain (fill values such as
// 3.4e38 written without a nodata tag, infinities) become NaN, no data;
// returns how many there were. NaN stays NaN and is not counted.
inline std::size_t drop_out_of_range(std::vector<double>* z) {
    std::size_t dropped = 0;
    for (double& v : *z)
        if (!std::isnan(v) && !(v >= kLowestTerrain && v <= kHighestTerrain)) {
            v = std::numeric_limits<double>::quiet_NaN();
            ++dropped;
        }
    return dropped;
}

}  // namespace vorrask::detail

#endif
