/*
 * Fills a block's point_start and measurements from Python's two input layouts. Both functions
 * store measurements point by point, so point k's run from point_start[k] up to point_start[k +
 * 1], and both return in place[q] the input position measurement q came from, which
 * measurement_array later uses to scatter results back. The dense path appends as it scans; the
 * list path checks every index first and then places entries by a counting sort.
 */
#include "block_measurements.h"

namespace vorrask_py {

MeasurementPlaces measurements_from_rows(vorrask::Block& block, std::size_t n, std::size_t m,
                                         const double* sample, const double* line,
                                         bool (*measured)(double, double)) {
    MeasurementPlaces places;
    places.shape = {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)};
    // The leading 0 plus one push per row gives n + 1 offsets, also for rows with nothing
    // measured. With m = 3, images 0 and 2 measured for point 0 and image 1 for point 1,
    // point_start is {0, 2, 3} and place is {0, 2, 4}.
    block.point_start.assign(1, 0);
    block.measurements.clear();
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < m; ++j) {
            const double s = sample[k * m + j], l = line[k * m + j];
            if (!measured(s, l)) continue;
            vorrask::BlockMeasurement bm;
            bm.sample = s, bm.line = l, bm.image = static_cast<std::int32_t>(j);
            block.measurements.push_back(bm);
            places.place.push_back(k * m + j);
        }
        block.point_start.push_back(block.measurements.size());
    }
    return places;
}

namespace {

[[noreturn]] void out_of_range(const std::string& name, const char* field, std::size_t i,
                               std::int64_t v, const char* what, std::size_t count) {
    // The count is made signed before the subtraction, so an empty range prints -1 instead of a
    // huge number.
    throw py::value_error(name + "['" + field + "'][" + std::to_string(i) + "] = " +
                          std::to_string(v) + ": expected " + what + " from 0 to " +
                          std::to_string(static_cast<long long>(count) - 1));
}

}  // namespace

MeasurementPlaces measurements_from_lists(vorrask::Block& block, std::size_t n, std::size_t m,
                                          const MeasurementLists& lists, const std::string& name) {
    const std::size_t count = lists.count;
    bool point_major = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t k = lists.point[i], j = lists.image[i];
        // The sign is tested first because a negative index cast to unsigned would be a large
        // value.
        if (k < 0 || static_cast<std::uint64_t>(k) >= n)
            out_of_range(name, "point", i, k, "a point index", n);
        if (j < 0 || static_cast<std::uint64_t>(j) >= m)
            out_of_range(name, "image", i, j, "an image index (one per model)", m);
        if (i > 0 && k < lists.point[i - 1]) point_major = false;
    }
    // Point-major by counting: each point's measurements keep their order.
    std::vector<std::size_t>& start = block.point_start;
    // Counts go one slot up, so the running sum turns them into starts: points 1, 0, 1 with n = 2
    // give {0, 1, 2}, then {0, 1, 3}.
    start.assign(n + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++start[static_cast<std::size_t>(lists.point[i]) + 1];
    for (std::size_t k = 0; k < n; ++k) start[k + 1] += start[k];
    MeasurementPlaces places;
    places.shape = {static_cast<py::ssize_t>(count)};
    places.place.resize(count);
    block.measurements.resize(count);
    std::vector<std::size_t> next;
    // Write cursors are a copy, because point_start must stay as it is. For points 1, 0, 1 the
    // entries land at q = 1, 0, 2.
    if (!point_major) next.assign(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t q = point_major ? i : next[static_cast<std::size_t>(lists.point[i])]++;
        vorrask::BlockMeasurement& bm = block.measurements[q];
        bm.sample = lists.sample[i], bm.line = lists.line[i];
        bm.image = static_cast<std::int32_t>(lists.image[i]);
        places.place[q] = i;
    }
    return places;
}

}  // namespace vorrask_py
