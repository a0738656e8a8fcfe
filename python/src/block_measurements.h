// A block's measurements as Python holds them, into the library's Block and
// back: dense arrays of shape (points, images), NaN where a point is not
// measured, or lists with one entry per measurement (point index, image
// index, sample, line) in any order.
#ifndef VORRASK_PY_BLOCK_MEASUREMENTS_H
#define VORRASK_PY_BLOCK_MEASUREMENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"
#include "vorrask/block.hpp"

namespace vorrask_py {

// Where each of the block's measurements goes in the arrays of results
// that are shaped as the input (residuals, flags): place[q] is the flat
// position of block.measurements[q] in an array of `shape`.
struct MeasurementPlaces {
    std::vector<std::size_t> place;
    std::vector<py::ssize_t> shape;
    std::size_t size() const {
        std::size_t s = 1;
        for (const py::ssize_t d : shape) s *= static_cast<std::size_t>(d);
        return s;
    }
};

// The block's measurements (point_start, measurements) from rows of (n, m)
// arrays: point k's in image order, where measured(sample, line).
MeasurementPlaces measurements_from_rows(vorrask::Block& block, std::size_t n, std::size_t m,
                                         const double* sample, const double* line,
                                         bool (*measured)(double, double));

// The lists of one block: `count` entries each.
struct MeasurementLists {
    const std::int64_t* point = nullptr;
    const std::int64_t* image = nullptr;
    const double* sample = nullptr;
    const double* line = nullptr;
    std::size_t count = 0;
};

// The block's measurements from lists, for n points and m images: point k's
// in the lists' order (a stable sort by point; none where the lists are
// point-major already). Throws ValueError naming the first index out of
// range as name['point'][i] or name['image'][i].
MeasurementPlaces measurements_from_lists(vorrask::Block& block, std::size_t n, std::size_t m,
                                          const MeasurementLists& lists, const std::string& name);

// Values per measurement (in the block's order) into an array shaped as the
// input, `missing` where the block has no measurement.
template <class T, class Value>
py::array_t<T> measurement_array(const MeasurementPlaces& places, T missing, Value value) {
    py::array_t<T> out(places.shape);
    T* o = out.mutable_data();
    std::fill(o, o + places.size(), missing);
    for (std::size_t q = 0; q < places.place.size(); ++q) o[places.place[q]] = value(q);
    return out;
}

}  // namespace vorrask_py

#endif
