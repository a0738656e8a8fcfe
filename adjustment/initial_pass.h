// The first look at one image of a block: the bare model's misfit at the
// control points, their mean (the image's start values) and the gross-error
// test against that mean.
#ifndef VORRASK_ADJUSTMENT_INITIAL_PASS_H
#define VORRASK_ADJUSTMENT_INITIAL_PASS_H

#include "rfm/vorrask.h"

namespace vorrask::detail {

// A control point whose misfit distance departs from its image's mean
// distance by more than this many pixels is flagged.
constexpr double kGrossErrorLimit = 30.0;

struct MeanMisfit {
    double line;    // mean of measured minus predicted line
    double sample;  // mean of measured minus predicted sample
};

// Zeroes the correction of `rpc` (image `image` of the block), projects the
// record coordinates of every control point measured in it with
// BackProjectionRMF, sets gross_error = 1 where the test fails and returns
// the mean misfits (0 without control points). `distances` is scratch of
// point_count doubles. Where `controls` is given, it lists the indices of
// the block's control points in ascending order (control_count of them), so
// that the other records need not be visited.
MeanMisfit initial_pass(CLASS_RFM& rfm, _rpc_2& rpc, int image, POINT_STRUCT* points,
                        int point_count, double* distances, const int* controls = nullptr,
                        int control_count = 0);

}  // namespace vorrask::detail

#endif
