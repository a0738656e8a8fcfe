// Folding a model's image-space correction into plain RPC00B coefficients, so
// that tools that know no correction section use the corrected model.
#ifndef VORRASK_FOLD_HPP
#define VORRASK_FOLD_HPP

#include "rpc_model.hpp"

namespace vorrask {

struct FoldReport {
    bool exact = false;        // shift, or affine with equal line and sample denominators
    double max_error_px = 0;   // largest |corrected - folded| over the validity volume
    double rms_error_px = 0;
    int grid_points = 0;       // check points used for the figures above
};

// The model with its correction folded in and the correction fields zero.
VORRASK_API RpcModel fold_correction(const RpcModel& model, FoldReport* report = nullptr);

}  // namespace vorrask

#endif
