// The one flow of both block adjustments, over a correction model
// (ShiftCorrection or AffineCorrection): the initial pass with the bare
// model, a fixed number of least-squares iterations on the reduced normal
// equations, and the outputs.
#ifndef VORRASK_ADJUSTMENT_BLOCK_ADJUSTMENT_H
#define VORRASK_ADJUSTMENT_BLOCK_ADJUSTMENT_H

#include "rfm/vorrask.h"

namespace vorrask::detail {

// No convergence test: every adjustment runs exactly this many iterations.
constexpr int kAdjustmentIterations = 20;

// A control coordinate with a priori standard deviation sigma has the
// weight (factor / sigma)^2.
constexpr double kHorizontalWeightFactor = 10.0;
constexpr double kHeightWeightFactor = 100.0;

// Returns 1, or 0 with nothing touched when image_count is outside 1..64,
// point_count is below 1, a pointer is null or the scratch memory cannot be
// obtained.
template <class Correction>
int adjust_block(CLASS_RFM& rfm, int image_count, _rpc_2* rpc, int point_count,
                 POINT_STRUCT* points, double* sigma0);

}  // namespace vorrask::detail

#endif
