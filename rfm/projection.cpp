// Ground to image: the model's coordinates, then the record's correction.
#include "rfm/instruction_sets.h"
#include "rfm/model.h"
#include "rfm/vorrask.h"

namespace {

// Built for AVX too, whose three-operand forms need fewer instructions, so
// that more calls overlap.
VORRASK_AVX_CLONES void project(const _rpc_2& rpc, double lon, double lat, double h,
                                vorrask::detail::ImagePoint* out) {
    using namespace vorrask::detail;
    *out = apply_correction(rpc, model_pixels(rpc, ratios(rpc, normalise(rpc, lat, lon, h))));
}

}  // namespace

int CLASS_RFM::BackProjectionRMF(const _rpc_2& rpc, double* sample, double* line, double lon,
                                 double lat, double h) {
    vorrask::detail::ImagePoint corrected;
    project(rpc, lon, lat, h, &corrected);
    *sample = corrected.samp;
    *line = corrected.line;
    return 1;
}
