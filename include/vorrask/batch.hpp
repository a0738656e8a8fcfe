// Batch projection and localisation for one model, on structure-of-arrays
// input. Point for point the results are the bits BackProjectionRMF and
// SingleRayIntersectionRMF give; the work is vectorised (chosen at run time
// by the processor) and spread over the library's threads (threads.hpp).
// Arrays may not overlap, except that an output may be its own input. A null
// array for a non-empty batch throws vorrask::Error.
#ifndef VORRASK_BATCH_HPP
#define VORRASK_BATCH_HPP

#include <cstddef>

#include "error.hpp"
#include "vorrask.h"

namespace vorrask {

// Ground (degrees, metres) to corrected image points (pixels).
VORRASK_API void project(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
                         const double* h, double* sample, double* line);

// Corrected image points at given heights to longitude and latitude.
VORRASK_API void locate(const _rpc_2& rpc, std::size_t n, const double* sample,
                        const double* line, const double* h, double* lon, double* lat);

}  // namespace vorrask

#endif
