// The rules on a block's measurements, callable on their own: a block built
// in memory (from arrays, say) is held to them before it is intersected, as
// the block file reader and the adjustment hold theirs.
#ifndef VORRASK_BLOCK_CHECKS_HPP
#define VORRASK_BLOCK_CHECKS_HPP

#include "block.hpp"

namespace vorrask {

// Throws Error naming the first point, in the block's order, that holds a
// measurement no block may hold: a sample or line that is not finite or
// beyond ±1e9 pixels, or the legacy record's missing marker -99999; or a
// second measurement in an image the point is measured in already. The
// point is named by its file and line where it was read, else by its
// position and id, with the field ("point 3 (T0001): field image "2":
// expected one measurement per point and image ..."), as adjust() names it.
VORRASK_API void check_measurements(const Block& block);

}  // namespace vorrask

#endif
