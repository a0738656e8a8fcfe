// vorrask._vorrask: the compiled part of the Python package. The package's
// Python files (vorrask/__init__.py) give it its user-facing form.
#include "bindings.h"

#include "vorrask/rpc_model.hpp"

PYBIND11_MODULE(_vorrask, m) {
    m.doc() = "Compiled core of the vorrask package (use the vorrask package itself).";
    vorrask_py::py::register_exception<vorrask::Error>(m, "Error", PyExc_ValueError);
    vorrask_py::bind_model(m);
    vorrask_py::bind_points(m);
    vorrask_py::bind_block(m);
    vorrask_py::bind_coords(m);
}
