#include "adjustment/measured_pairs.h"

#include "vorrask/point_record.hpp"
#include "adjustment/scratch.h"

namespace vorrask::detail {

bool find_measured_pairs(const POINT_STRUCT* points, int point_count, int image_count,
                         MeasuredPairs& pairs) {
    std::size_t count = 0;
    for (int k = 0; k < point_count; ++k)
        for (int j = 0; j < image_count; ++j)
            if (is_measured(points[k], j)) ++count;

    auto first = zeroed_array<std::size_t>(static_cast<std::size_t>(point_count) + 1);
    auto image = zeroed_array<std::uint8_t>(count);
    if (!first || !image) return false;

    std::size_t p = 0;
    for (int k = 0; k < point_count; ++k) {
        first[k] = p;
        for (int j = 0; j < image_count; ++j)
            if (is_measured(points[k], j)) image[p++] = static_cast<std::uint8_t>(j);
    }
    first[point_count] = p;

    pairs.point_count = point_count;
    pairs.pair_count = count;
    pairs.first = std::move(first);
    pairs.image = std::move(image);
    return true;
}

}  // namespace vorrask::detail
