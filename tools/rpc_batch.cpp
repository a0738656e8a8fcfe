/*
 * Hands whole arrays of n points to the library's batch functions in one call; results go to the
 * caller's last two arrays, which need room for n values.
 */
#include "rpc_batch.h"

#include <vorrask/batch.hpp>

namespace vtool {

void project_points(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
                    const double* h, double* sample, double* line) {
    vorrask::project(rpc, n, lon, lat, h, sample, line);
}

void locate_points(const _rpc_2& rpc, std::size_t n, const double* sample, const double* line,
                   const double* h, double* lon, double* lat) {
    vorrask::locate(rpc, n, sample, line, h, lon, lat);
}

}  // namespace vtool
