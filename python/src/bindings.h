// Shared declarations of the compiled part of the Python module. It uses the
// library's public interface only (vorrask.h and include/vorrask/*.hpp).
#ifndef VORRASK_PY_BINDINGS_H
#define VORRASK_PY_BINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vorrask/rpc_model.hpp"
#include "vorrask/terrain.hpp"

namespace vorrask_py {

namespace py = pybind11;

// A model as Python sees it: one immutable record shared by every copy, so
// that any number of threads may use it at once.
struct Model {
    std::shared_ptr<const vorrask::RpcModel> p;
    const _rpc_2& rpc() const { return p->rpc; }
};

Model make_model(vorrask::RpcModel m);

// A DEM as Python sees it: one immutable vorrask::Dem shared by every copy.
struct Dem {
    std::shared_ptr<const vorrask::Dem> p;
};

// A float64 array of exactly n elements, C-contiguous, for the kernels.
using Doubles = py::array_t<double, py::array::c_style>;
// Checks that `a` holds n doubles (name is what the message calls it).
void require_length(const Doubles& a, py::ssize_t n, const char* name);
// Checks a 2-D float64 array of shape (n, m).
void require_shape(const Doubles& a, py::ssize_t n, py::ssize_t m, const char* name);

// Image coordinates in the library's convention: `a` itself, or a copy in
// `copy` with `offset` taken off (GDAL's pixel corners).
inline const double* image_coordinates(const double* a, std::size_t n, double offset,
                                       std::vector<double>& copy) {
    if (offset == 0) return a;
    copy.resize(n);
    for (std::size_t i = 0; i < n; ++i) copy[i] = a[i] - offset;
    return copy.data();
}

void bind_model(py::module_& m);
void bind_points(py::module_& m);
void bind_block(py::module_& m);
void bind_coords(py::module_& m);
void bind_terrain(py::module_& m);
void bind_view(py::module_& m);
void bind_match(py::module_& m);  // where the matching component is built
void bind_ortho(py::module_& m);

}  // namespace vorrask_py

#endif
