// Folding a model's image-space correction into plain RPC00B coefficients, so
// that tools that know no correction section use the corrected model.
#ifndef VORRASK_FOLD_HPP
#define VORRASK_FOLD_HPP

#include "rpc_model.hpp"

namespace vorrask {

struct FoldReport {
    bool exact = false;        // no refit was needed (see fold_correction)
    double max_error_px = 0;   // largest |corrected - folded| over the validity volume
    double rms_error_px = 0;
    int grid_points = 0;       // check points used for the figures above
};

// The model with its correction folded in and the correction fields zero.
// The offsets take the correction's shift; the scales and both denominators
// stay. A shift, and an affine correction whose cross terms (CSL, CLS) meet
// equal line and sample denominators, fold exactly; otherwise the numerators
// are refitted by linear least squares on a 31 x 31 x 9 grid over the
// validity volume (the declared ground domain, else offsets -/+ scales).
// The report's errors come from an independent 23 x 23 x 6 check grid.
// An image-to-ground model, which does not carry the correction, is dropped
// when there is one to fold. Throws Error (naming model.source) for a
// correction that is not finite, or a model not finite over the volume.
VORRASK_API RpcModel fold_correction(const RpcModel& model, FoldReport* report = nullptr);

}  // namespace vorrask

#endif
