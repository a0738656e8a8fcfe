// Projection and localisation of many points for the command line: the one
// place that chooses the library's entry points for them.
#ifndef VORRASK_TOOLS_RPC_BATCH_H
#define VORRASK_TOOLS_RPC_BATCH_H

#include <cstddef>

#include "vorrask.h"

namespace vtool {

// Ground points to corrected image points (BackProjectionRMF's bits).
void project_points(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
                    const double* h, double* sample, double* line);

// Corrected image points at heights to ground points
// (SingleRayIntersectionRMF's bits).
void locate_points(const _rpc_2& rpc, std::size_t n, const double* sample, const double* line,
                   const double* h, double* lon, double* lat);

}  // namespace vtool

#endif
