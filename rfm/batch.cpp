// The batch entry points: a batch is checked, its record's coefficients laid
// out for the lanes once, and its points split into spans over the library's
// threads.
#include <cstddef>

#include "rfm/batch_spans.h"
#include "rfm/lanes_io.h"
#include "rfm/model.h"
#include "vorrask/batch.hpp"

namespace vorrask {

void project(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
             const double* h, double* sample, double* line) {
    using namespace detail;
    if (n == 0) return;
    if (!lon || !lat || !h || !sample || !line)
        throw Error("vorrask::project: null array for a non-empty batch");
    PointLanes pl;
    prepare_point_lanes(rpc, &pl);
    for_blocks(n, kProjectionBlock, [&](std::size_t begin, std::size_t count) {
        project_span(rpc, pl, count, lon + begin, lat + begin, h + begin, sample + begin,
                     line + begin);
    });
}

void locate(const _rpc_2& rpc, std::size_t n, const double* sample, const double* line,
            const double* h, double* lon, double* lat) {
    using namespace detail;
    if (n == 0) return;
    if (!sample || !line || !h || !lon || !lat)
        throw Error("vorrask::locate: null array for a non-empty batch");
    PointLanes pl;
    prepare_point_lanes(rpc, &pl);
    for_blocks(n, kLocateBlock, [&](std::size_t begin, std::size_t count) {
        locate_span(rpc, pl, count, sample + begin, line + begin, h + begin, lon + begin,
                    lat + begin);
    });
}

}  // namespace vorrask
