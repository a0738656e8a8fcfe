// Least-squares image matching: the position in a target image of a
// reference image's patch, with an affine map of the patch and a linear
// radiometric map (gain and offset), target values resampled bilinearly.
#ifndef VORRASK_MATCH_LSM_H
#define VORRASK_MATCH_LSM_H

#include "vorrask/gdal_image.hpp"
#include "vorrask/match.hpp"

namespace vorrask::match {

struct LsmStart {
    double ref_x, ref_y;        // the reference point (pixels)
    double target_x, target_y;  // its approximate position in the target
    double a[4];                // d(target)/d(reference): xx, xy, yx, yy
};

// Half the width and height (pixels) of the target window the refinement
// of `start` may read.
void target_reach(const LsmStart& start, int half_window, double* reach_x, double* reach_y);
// Pixels of reference window the refinement reads around the reference point.
constexpr int kReferenceReach(int half_window) { return half_window + 2; }

// Refines the start from windows of the two images that hold the patches;
// false where a patch leaves its window or meets an invalid pixel, the
// reference patch has no texture, the solution does not converge or moves
// far from the start, or the refined patch correlates with the reference
// below min_correlation.
bool lsm_refine(const gdal::Window& reference, const gdal::Window& target, const LsmStart& start,
                int half_window, double min_correlation, LsmResult* result);

}  // namespace vorrask::match

#endif
