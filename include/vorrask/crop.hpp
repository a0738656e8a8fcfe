// The model of a window of an image: pixel (0, 0) of the window is pixel
// (col0, row0) of the image.
#ifndef VORRASK_CROP_HPP
#define VORRASK_CROP_HPP

#include "rpc_model.hpp"

namespace vorrask {

// The window of width x height pixels whose first pixel centre is (col0,
// row0) in Vorrask pixels. The sample and line offsets (and a direct
// model's) move by col0 and row0, and the correction's constant terms take
// up what its linear terms make of the move, so that every ground point
// lands (col0, row0) less than before; every other number keeps its bits.
// The image domain becomes the window, cut to the image box. Throws
// vorrask::Error for a window that is empty, not finite, or outside the
// image box.
VORRASK_API RpcModel crop(const RpcModel& model, double col0, double row0, double width,
                          double height);

}  // namespace vorrask

#endif
