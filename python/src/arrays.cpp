// Shape checks of the arrays the kernels take.
#include <string>

#include "bindings.h"

namespace vorrask_py {

void require_length(const Doubles& a, py::ssize_t n, const char* name) {
    // The rank is tested first, as pybind11's shape(0) throws its own index error on a 0-D array.
    if (a.ndim() != 1 || a.shape(0) != n)
        throw py::value_error(std::string(name) + ": expected a 1-D array of " +
                              std::to_string(n) + " values");
}

void require_shape(const Doubles& a, py::ssize_t n, py::ssize_t m, const char* name) {
    // Total size would not tell shapes apart: (2, 6) and (3, 4) both hold 12 values.
    if (a.ndim() != 2 || a.shape(0) != n || a.shape(1) != m)
        throw py::value_error(std::string(name) + ": expected an array of shape (" +
                              std::to_string(n) + ", " + std::to_string(m) + ")");
}

}  // namespace vorrask_py
