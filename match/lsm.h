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

// Refines the start; false where a patch leaves its image or meets an
// invalid pixel, the reference patch has no texture, the solution does not
// converge or moves far from the start, or the refined patch correlates
// with the reference below min_correlation.
bool lsm_refine(const gdal::ImageReader& reference, const gdal::ImageReader& target, const LsmStart& start,
                int half_window, double min_correlation, LsmResult* result);

}  // namespace vorrask::match

#endif
