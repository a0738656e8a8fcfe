// The two block adjustments of the exported class. Nothing may escape the
// library: any exception ends the call with 0 (the flow takes its memory
// without throwing, so this is a last guard, not a path of its own).
#include "adjustment/block_adjustment.h"
#include "adjustment/correction_models.h"
#include "rfm/vorrask.h"

int CLASS_RFM::BlockAdjustmentRMF_Shift(int image_count, _rpc_2* rpc, int point_count,
                                        POINT_STRUCT* points, double* sigma0) {
    try {
        return vorrask::detail::adjust_block<vorrask::detail::ShiftCorrection>(*this, image_count, rpc,
                                                               point_count, points, sigma0);
    } catch (...) {
        return 0;
    }
}

int CLASS_RFM::BlockAdjustmentRMF_Affine(int image_count, _rpc_2* rpc, int point_count,
                                         POINT_STRUCT* points, double* sigma0) {
    try {
        return vorrask::detail::adjust_block<vorrask::detail::AffineCorrection>(*this, image_count, rpc,
                                                                point_count, points, sigma0);
    } catch (...) {
        return 0;
    }
}
