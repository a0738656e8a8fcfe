// The march down one image ray to the first point of the terrain it meets
// (locate.cpp), behind the public locate_on_dem.
#ifndef VORRASK_TERRAIN_LOCATE_H
#define VORRASK_TERRAIN_LOCATE_H

#include "vorrask/terrain.hpp"

namespace vorrask::detail {

LocatedPoint locate_one(const _rpc_2& rpc, const Dem& dem, double sample, double line);

}  // namespace vorrask::detail

#endif
