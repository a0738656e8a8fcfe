// The forward intersection of a block's points, shared by the public batch
// and the adjustment's start values.
#ifndef VORRASK_BLOCK_BLOCK_INTERSECTION_H
#define VORRASK_BLOCK_BLOCK_INTERSECTION_H

#include <vector>

#include "vorrask/block.hpp"

namespace vorrask::detail {

// Intersects the points k with wanted[k] (all where wanted is empty) with
// rpcs[image]; the others are left TooFewImages with NaN. by_image: the
// rays in image order rather than the block's order of measurements.
std::vector<PointIntersection> intersect_block_points(const Block& block,
                                                      const std::vector<_rpc_2>& rpcs,
                                                      const std::vector<char>& wanted,
                                                      bool by_image);

}  // namespace vorrask::detail

#endif
