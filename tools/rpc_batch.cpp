#include "rpc_batch.h"

namespace vtool {

// Point by point until the library's batch entry points are there.
void project_points(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
                    const double* h, double* sample, double* line) {
    CLASS_RFM rfm;
    for (std::size_t i = 0; i < n; ++i)
        rfm.BackProjectionRMF(rpc, &sample[i], &line[i], lon[i], lat[i], h[i]);
}

void locate_points(const _rpc_2& rpc, std::size_t n, const double* sample, const double* line,
                   const double* h, double* lon, double* lat) {
    CLASS_RFM rfm;
    for (std::size_t i = 0; i < n; ++i)
        rfm.SingleRayIntersectionRMF(rpc, sample[i], line[i], &lon[i], &lat[i], h[i]);
}

}  // namespace vtool
