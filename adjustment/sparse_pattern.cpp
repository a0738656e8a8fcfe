/*
 * Turns the points' measurement lists into the sparsity of the reduced system in three stages that
 * must run in this order. The measurements are first regrouped by free image; each image's group
 * then leads, through its points, to the later images that become its block row; the block rows
 * finally give the scalar column starts and row indices. Work shared among threads is split by
 * free image and each image's output is its own, so the pattern does not depend on the thread
 * count.
 */
#include "adjustment/sparse_pattern.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vorrask::detail {

// The binary search relies on block row f being ascending. The result counts from the row's start,
// as position() expects for its `local`: with row f holding images 2, 5, 9, g = 9 gives 2 and g =
// 7 gives -1.
int ReducedPattern::find(int f, int g) const {
    const int* first = block_image.data() + row_first[f];
    const int* last = block_image.data() + row_first[f + 1];
    const int* at = std::lower_bound(first, last, g);
    return at != last && *at == g ? static_cast<int>(at - first) : -1;
}

void find_reduced_pattern(int m, const std::vector<int>& image_free, int free_count,
                          const std::vector<std::size_t>& point_first,
                          const std::vector<std::int32_t>& image_of,
                          const std::vector<std::uint8_t>& used, int threads,
                          ReducedPattern& pattern, ImageMeasurements& by_image) {
    const int point_count = static_cast<int>(point_first.size()) - 1;
    // Measurements per free image, then their lists by a counting sort that
    // keeps point order.
    by_image.first.assign(static_cast<std::size_t>(free_count) + 1, 0);
    for (int k = 0; k < point_count; ++k) {
        if (!used[k]) continue;
        for (std::size_t q = point_first[k]; q < point_first[k + 1]; ++q) {
            const int f = image_free[image_of[q]];
            // Counts go one slot up so that the running sum below turns them into starts: counts
            // 2, 0, 3 become 0, 2, 2, 5, an image without measurements getting an empty range.
            if (f >= 0) ++by_image.first[f + 1];
        }
    }
    for (int f = 0; f < free_count; ++f) by_image.first[f + 1] += by_image.first[f];
    by_image.point.resize(by_image.first[free_count]);
    by_image.place.resize(by_image.first[free_count]);
    {
        std::vector<std::size_t> next(by_image.first.begin(), by_image.first.end() - 1);
        for (int k = 0; k < point_count; ++k) {
            if (!used[k]) continue;
            // The place is stored in 32 bits, so the count is checked before the narrowing cast
            // below could wrap.
            if (point_first[k + 1] - point_first[k] > std::numeric_limits<std::uint32_t>::max())
                throw std::length_error("a point has too many measurements");
            for (std::size_t q = point_first[k]; q < point_first[k + 1]; ++q) {
                const int f = image_free[image_of[q]];
                if (f < 0) continue;
                by_image.point[next[f]] = k;
                by_image.place[next[f]++] = static_cast<std::uint32_t>(q - point_first[k]);
            }
        }
    }

    // Block row f: the free images g >= f that share a point with f.
    std::vector<std::vector<int>> row(static_cast<std::size_t>(free_count));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        // mark[g] is the last row that took image g. Rows have distinct f, so a thread goes from
        // row to row without clearing it, and -1 matches no row.
        std::vector<int> mark(static_cast<std::size_t>(free_count), -1);
#pragma omp for schedule(dynamic, 16)
        for (int f = 0; f < free_count; ++f) {
            std::vector<int>& r = row[f];
            r.push_back(f);
            mark[f] = f;
            for (std::size_t e = by_image.first[f]; e < by_image.first[f + 1]; ++e) {
                const std::size_t k = static_cast<std::size_t>(by_image.point[e]);
                const std::size_t q = point_first[k] + by_image.place[e];
                // Only the point's later measurements are scanned, which yields g >= f provided
                // each point lists its images in ascending order.
                for (std::size_t q2 = q + 1; q2 < point_first[k + 1]; ++q2) {
                    const int g = image_free[image_of[q2]];
                    if (g >= 0 && mark[g] != f) {
                        mark[g] = f;
                        r.push_back(g);
                    }
                }
            }
            // f stays in front as the diagonal block; the others are larger, so the whole row ends
            // up ascending.
            std::sort(r.begin() + 1, r.end());
        }
    }

    pattern.m = m;
    pattern.free_count = free_count;
    pattern.row_first.assign(static_cast<std::size_t>(free_count) + 1, 0);
    for (int f = 0; f < free_count; ++f)
        pattern.row_first[f + 1] = pattern.row_first[f] + static_cast<std::int64_t>(row[f].size());
    pattern.block_image.resize(static_cast<std::size_t>(pattern.row_first[free_count]));
    for (int f = 0; f < free_count; ++f) {
        std::copy(row[f].begin(), row[f].end(), pattern.block_image.begin() + pattern.row_first[f]);
        // Swapping with an empty vector releases the list's memory at once, which clear() would
        // not.
        std::vector<int>().swap(row[f]);
    }

    // Column m f + r: rows m f + r .. m f + m - 1 of the diagonal block, then
    // m rows per further block.
    const std::size_t order = static_cast<std::size_t>(m) * free_count;
    pattern.columns.assign(order + 1, 0);
    std::size_t total = 0;
    for (int f = 0; f < free_count; ++f) {
        const std::size_t further = static_cast<std::size_t>(pattern.row_first[f + 1] - pattern.row_first[f] - 1);
        for (int r = 0; r < m; ++r) {
            // With m = 2 and one further block, the two columns hold 2 + 2 = 4 and 1 + 2 = 3 rows,
            // so the starts are 0, 4, 7.
            total += static_cast<std::size_t>(m - r) + further * m;
            if (total > static_cast<std::size_t>(std::numeric_limits<int>::max()))
                throw std::length_error("the reduced system has too many non-zeros");
            pattern.columns[static_cast<std::size_t>(m) * f + r + 1] = static_cast<int>(total);
        }
    }
    pattern.rows.resize(total);
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) if (threads > 1)
    for (int f = 0; f < free_count; ++f)
        for (int r = 0; r < m; ++r) {
            // Every column's start is already known, so threads fill separate ranges; ascending
            // blocks make the row indices ascend too.
            std::size_t at = static_cast<std::size_t>(pattern.columns[static_cast<std::size_t>(m) * f + r]);
            for (int c = r; c < m; ++c) pattern.rows[at++] = m * f + c;
            for (std::int64_t b = pattern.row_first[f] + 1; b < pattern.row_first[f + 1]; ++b)
                for (int c = 0; c < m; ++c) pattern.rows[at++] = m * pattern.block_image[b] + c;
        }
}

}  // namespace vorrask::detail
