// Block adjustment with what a front end needs beyond the legacy calls: the
// progress of the iterations and the precision of the corrections. The
// results (records, points, sigma0) are those of BlockAdjustmentRMF_Shift
// and BlockAdjustmentRMF_Affine, bit for bit.
#ifndef VORRASK_ADJUSTMENT_HPP
#define VORRASK_ADJUSTMENT_HPP

#include <array>
#include <functional>
#include <vector>

#include "correction.hpp"
#include "vorrask.h"

namespace vorrask {

// Reported after each of the adjustment's iterations.
struct AdjustIteration {
    int iteration = 0;         // 1-based
    int iterations = 0;        // the fixed number the adjustment runs
    double sigma0 = 0;         // pixels, after this iteration
    double largest_change = 0; // pixels: the largest change of a correction this iteration
                               // (a linear term's change taken at the image's far edge)
};

struct AdjustOptions {
    CorrectionModel model = CorrectionModel::Affine;
    std::function<void(const AdjustIteration&)> on_iteration;  // may be empty
};

struct AdjustOutcome {
    double sigma0 = 0;  // pixels
    // Per image: posterior standard deviations of CL0 CLS CLL CS0 CSS CSL
    // (0 for the fields the shift model does not estimate).
    std::vector<std::array<double, 6>> correction_sigma;
};

// As BlockAdjustmentRMF_Shift / _Affine (same arguments, same returns, same
// results); outcome may be null.
VORRASK_API int adjust_block(int image_count, _rpc_2* rpc, int point_count, POINT_STRUCT* points,
                             const AdjustOptions& options, AdjustOutcome* outcome);

}  // namespace vorrask

#endif
