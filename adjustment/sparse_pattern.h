// The pattern of a block's reduced system: which free images share a point.
// Free images are numbered in image order; each free image f owns a block
// row of m x m blocks, one per free image g >= f that shares a point with it
// (f itself first, then ascending). The lower triangle handed to the sparse
// Cholesky holds block (f, g) transposed in the columns of f's parameters:
// column m f + r lists the rows m g + c, so that the task that forms block
// row f writes its own columns only.
#ifndef VORRASK_ADJUSTMENT_SPARSE_PATTERN_H
#define VORRASK_ADJUSTMENT_SPARSE_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorrask::detail {

struct ReducedPattern {
    int m = 0;           // parameters per image
    int free_count = 0;  // images with unknowns
    // Block row f is blocks row_first[f] .. row_first[f + 1] - 1; the free
    // image of each block.
    std::vector<std::int64_t> row_first;
    std::vector<int> block_image;
    // The lower triangle, column by column (CHOLMOD's int indices).
    std::vector<int> columns;
    std::vector<int> rows;

    // Where element (r, c) of block `local` of row f (row r of f's
    // parameters, column c of the block's image) is kept; on the diagonal
    // block (local 0) only c >= r is kept.
    std::size_t position(int f, int local, int r, int c) const {
        const std::size_t base = static_cast<std::size_t>(columns[static_cast<std::size_t>(m) * f + r]);
        if (local == 0) return base + static_cast<std::size_t>(c - r);
        return base + static_cast<std::size_t>(m - r) + static_cast<std::size_t>(local - 1) * m + c;
    }
    // The block of row f holding free image g (>= f), or -1.
    int find(int f, int g) const;
};

// The measurements seen from the images: for every free image f, the
// measurements made in it, ascending (so in point order). Each is kept as
// its point and its place among the point's measurements (8 bytes, the
// measurement being point_first[point] + place).
struct ImageMeasurements {
    std::vector<std::size_t> first;  // free_count + 1
    std::vector<std::int32_t> point;
    std::vector<std::uint32_t> place;
};

// image_free[j]: free index of image j or -1. point_first: point k's
// measurements are point_first[k] .. point_first[k + 1] - 1, of images
// image_of[q]; points with used[k] == 0 share nothing. Throws std::bad_alloc
// or std::length_error where the pattern does not fit CHOLMOD's indices.
void find_reduced_pattern(int m, const std::vector<int>& image_free, int free_count,
                          const std::vector<std::size_t>& point_first,
                          const std::vector<std::int32_t>& image_of,
                          const std::vector<std::uint8_t>& used, int threads,
                          ReducedPattern& pattern, ImageMeasurements& by_image);

}  // namespace vorrask::detail

#endif
