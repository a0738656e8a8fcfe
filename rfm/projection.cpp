// Ground to image: the model's coordinates, then the record's correction.
#include "rfm/projection.h"

#include "rfm/instruction_sets.h"

namespace vorrask::detail {

// Built for AVX too, whose three-operand forms need fewer instructions, so
// that more calls overlap.
VORRASK_AVX_CLONES void project_point(const _rpc_2& rpc, double lon, double lat, double h,
                                      ImagePoint* out) {
    *out = apply_correction(rpc, model_pixels(rpc, ratios(rpc, normalise(rpc, lat, lon, h))));
}

}  // namespace vorrask::detail

int CLASS_RFM::BackProjectionRMF(const _rpc_2& rpc, double* sample, double* line, double lon,
                                 double lat, double h) {
    vorrask::detail::ImagePoint corrected;
    vorrask::detail::project_point(rpc, lon, lat, h, &corrected);
    *sample = corrected.samp;
    *line = corrected.line;
    return 1;
}
