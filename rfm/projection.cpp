// Ground to image: the model's coordinates, then the record's correction.
#include "rfm/model.h"
#include "rfm/vorrask.h"

int CLASS_RFM::BackProjectionRMF(const _rpc_2& rpc, double* sample, double* line, double lon,
                                 double lat, double h) {
    using namespace vorrask;
    const ImagePoint corrected =
        apply_correction(rpc, model_pixels(rpc, ratios(rpc, normalise(rpc, lat, lon, h))));
    *sample = corrected.samp;
    *line = corrected.line;
    return 1;
}
