// One span of a batch on the calling thread: four points at a time, one per
// lane of a vector, with the bits of the scalar calls (batch_projection.cpp,
// intersection/batch_locate.cpp). The entry points of vorrask/batch.hpp
// (batch.cpp) split a batch into spans over the library's threads.
#ifndef VORRASK_RFM_BATCH_SPANS_H
#define VORRASK_RFM_BATCH_SPANS_H

#include <cstddef>

#include "rfm/model.h"

namespace vorrask::detail {

// Ground (degrees, metres) to corrected image points, as BackProjectionRMF.
void project_span(const _rpc_2& record, const PointLanes& pl, std::size_t n, const double* lon,
                  const double* lat, const double* h, double* sample, double* line);

// Corrected image points at heights to ground, as SingleRayIntersectionRMF.
void locate_span(const _rpc_2& record, const PointLanes& pl, std::size_t n, const double* sample,
                 const double* line, const double* h, double* lon, double* lat);

}  // namespace vorrask::detail

#endif
