// What a ground point of a block is, for the block and its adjustments.
#ifndef VORRASK_POINT_KIND_HPP
#define VORRASK_POINT_KIND_HPP

#include <cstdint>

namespace vorrask {

// A control point's coordinates are known and weighted by its sigmas; tie
// points are estimated; check points have known coordinates that are
// compared with the adjusted ones afterwards.
enum class PointKind : std::int8_t { Control = 0, Tie = 1, Check = 2 };

}  // namespace vorrask

#endif
