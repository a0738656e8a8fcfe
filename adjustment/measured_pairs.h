// The sparsity pattern of a block: the (point, image) pairs in which a point
// is measured. Pairs are numbered in point order and, within a point, in
// image order, which is the order in which the adjustments form their rows.
#ifndef VORRASK_ADJUSTMENT_MEASURED_PAIRS_H
#define VORRASK_ADJUSTMENT_MEASURED_PAIRS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rfm/vorrask.h"

namespace vorrask::detail {

struct MeasuredPairs {
    int point_count = 0;
    std::size_t pair_count = 0;
    // Point k's pairs are first[k] .. first[k + 1] - 1.
    std::unique_ptr<std::size_t[]> first;
    // The image of every pair.
    std::unique_ptr<std::uint8_t[]> image;

    std::size_t begin(int point) const { return first[point]; }
    std::size_t end(int point) const { return first[point + 1]; }
};

// Finds the measured pairs of points[0 .. point_count - 1] among images
// 0 .. image_count - 1 (at most 64). Returns false, with `pairs` left empty,
// when the memory cannot be obtained. Reads the records only.
bool find_measured_pairs(const POINT_STRUCT* points, int point_count, int image_count,
                         MeasuredPairs& pairs);

}  // namespace vorrask::detail

#endif
