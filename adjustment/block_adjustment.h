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

// What a caller may watch of a running adjustment: after each iteration,
// sigma0 and the largest change of a correction in pixels (a linear term's
// change taken at the far edge of the image).
struct AdjustObserver {
    void (*iteration)(void* context, int iteration, double sigma0, double largest_change) = nullptr;
    void* context = nullptr;
};

// The largest change of a solution x1 (kParams per image) in pixels: a
// parameter that multiplies the model's sample or line counts is taken at
// the image's far edge.
template <class Correction>
double largest_change(const double* x1, const _rpc_2* rpc, int image_count);

// Returns 1, or 0 with nothing touched when image_count is outside 1..64,
// point_count is below 1, a pointer is null or the scratch memory cannot be
// obtained. parameter_sigma, where given, receives the posterior standard
// deviation of each image's six correction fields (record order CL0 CLS CLL
// CS0 CSS CSL; 0 for fields the model does not estimate).
template <class Correction>
int adjust_block(CLASS_RFM& rfm, int image_count, _rpc_2* rpc, int point_count,
                 POINT_STRUCT* points, double* sigma0, const AdjustObserver* observer = nullptr,
                 double* parameter_sigma = nullptr);

}  // namespace vorrask::detail

#endif
