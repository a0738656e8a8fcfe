#include "vorrask/block_checks.hpp"

#include <algorithm>
#include <vector>

#include "block/point_rules.h"
#include "rfm/thread_share.h"
#include "vorrask/error.hpp"

namespace vorrask {

namespace {

// Whether point k holds a faulty measurement or two in one image; images_of
// is scratch.
bool sound_point(const Block& block, std::size_t k, std::vector<std::int32_t>& images_of) {
    images_of.clear();
    for (const BlockMeasurement& m : block.measurements_of(k)) {
        if (!detail::measurement_problem(m).empty()) return false;
        images_of.push_back(m.image);
    }
    std::sort(images_of.begin(), images_of.end());
    return std::adjacent_find(images_of.begin(), images_of.end()) == images_of.end();
}

// The message for point k, which sound_point found faulty.
[[noreturn]] void refuse_point(const Block& block, std::size_t k) {
    std::vector<std::int32_t> images_of;
    for (const BlockMeasurement& m : block.measurements_of(k)) {
        const std::string problem = detail::measurement_problem(m);
        if (!problem.empty()) throw Error(detail::point_where(block, k) + problem);
        images_of.push_back(m.image);
    }
    std::sort(images_of.begin(), images_of.end());
    const auto twice = std::adjacent_find(images_of.begin(), images_of.end());
    throw Error(detail::point_where(block, k) + "field image \"" + std::to_string(*twice) +
                "\": expected one measurement per point and image (point \"" + block.points[k].id +
                "\" has one in image " + std::to_string(*twice) + " already)");
}

}  // namespace

void check_measurements(const Block& block) {
    // The points are scanned on threads; the first faulty one in the block's
    // order is named, whatever the thread count.
    const long n = static_cast<long>(block.points.size());
    long first = n;
#pragma omp parallel num_threads(detail::threads_for(block.measurements.size(), 65536))
    {
        std::vector<std::int32_t> images_of;
#pragma omp for schedule(static) reduction(min : first)
        for (long k = 0; k < n; ++k)
            if (!sound_point(block, static_cast<std::size_t>(k), images_of)) first = std::min(first, k);
    }
    if (first < n) refuse_point(block, static_cast<std::size_t>(first));
}

}  // namespace vorrask
