#include "adjustment/measured_pairs.h"

#include "vorrask/point_record.hpp"
#include "adjustment/scratch.h"
#include "rfm/thread_share.h"

namespace vorrask::detail {

namespace {
// Point records per thread, from which threads pay for their region.
constexpr std::size_t kPointsPerThread = 2000;
}  // namespace

bool find_measured_pairs(const POINT_STRUCT* points, int point_count, int image_count,
                         MeasuredPairs& pairs) {
    auto first = zeroed_array<std::size_t>(static_cast<std::size_t>(point_count) + 1);
    if (!first) return false;
    // Reading the records is most of the work: per point on threads where
    // the block is large (a count per point, then their running sum).
    const int threads = threads_for(static_cast<std::size_t>(point_count), kPointsPerThread);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int k = 0; k < point_count; ++k) {
        std::size_t n = 0;
        for (int j = 0; j < image_count; ++j)
            if (is_measured(points[k], j)) ++n;
        first[k + 1] = n;
    }
    for (int k = 0; k < point_count; ++k) first[k + 1] += first[k];
    const std::size_t count = first[point_count];

    auto image = zeroed_array<std::uint8_t>(count);
    if (!image) return false;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int k = 0; k < point_count; ++k) {
        std::size_t p = first[k];
        for (int j = 0; j < image_count; ++j)
            if (is_measured(points[k], j)) image[p++] = static_cast<std::uint8_t>(j);
    }

    pairs.point_count = point_count;
    pairs.pair_count = count;
    pairs.first = std::move(first);
    pairs.image = std::move(image);
    return true;
}

}  // namespace vorrask::detail
