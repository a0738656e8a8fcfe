// Space intersection: the ground point of one point measured in two or more
// images, by least-squares forward intersection of the image rays, with the
// standard deviation of its height.
#ifndef VORRASK_INTERSECTION_SPACE_INTERSECTION_H
#define VORRASK_INTERSECTION_SPACE_INTERSECTION_H

#include "rfm/vorrask.h"

namespace vorrask::detail {

// A height precision above this (metres) means the rays barely intersect.
constexpr double kMaxHeightSigma = 1000.0;

// What the precision of the last pass allows.
enum class HeightVerdict {
    kNoSolution,  // q_hh or vv negative or NaN: nothing is stored
    kImprecise,   // sigma_h above kMaxHeightSigma or undefined: stored, result 0
    kAccepted,    // stored, result 1
};

// sigma_h = sqrt(vv / (equations - 3)) * sqrt(q_hh), with q_hh the height's
// diagonal element of the inverted normal matrix and vv the sum of squared
// residuals (normalised image units). *sigma_h is set unless kNoSolution.
HeightVerdict judge_height_precision(double q_hh, double vv, long long equations, double* sigma_h);

// The whole operation with the member's arguments and result. sample[] and
// line[] receive the normalised observations whenever image_count >= 2.
int space_intersection(int image_count, const _rpc_2* rpc, double* sample, double* line,
                       double* lon, double* lat, double* h, double* sigma_h);

}  // namespace vorrask::detail

#endif
