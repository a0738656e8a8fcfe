// vorrask._vorrask: the compiled part of the Python package. The package's
// Python files (vorrask/__init__.py) give it its user-facing form.
#include "bindings.h"

#include "vorrask/config.hpp"
#include "vorrask/rpc_model.hpp"
#include "vorrask/threads.hpp"
#include "vorrask/version.hpp"

PYBIND11_MODULE(_vorrask, m) {
    m.doc() = "Compiled core of the vorrask package (use the vorrask package itself).";
    // Python's Error subclasses ValueError, so an except ValueError clause catches both the
    // library's own errors and the argument checks that throw py::value_error.
    vorrask_py::py::register_exception<vorrask::Error>(m, "Error", PyExc_ValueError);
    vorrask_py::bind_model(m);
    vorrask_py::bind_points(m);
    vorrask_py::bind_block(m);
    vorrask_py::bind_coords(m);
    vorrask_py::bind_terrain(m);
    vorrask_py::bind_view(m);
#if VORRASK_HAVE_MATCH
    vorrask_py::bind_match(m);
#endif
    // Called with or without GDAL: a build lacking it still gets HAVE_ORTHO, set to false, so
    // Python code can test the flag rather than look for a missing function.
    vorrask_py::bind_ortho(m);
    m.def("set_thread_count", &vorrask::set_thread_count, vorrask_py::py::arg("n"),
          "The library's count as given (vorrask.set_thread_count checks it first).");
    m.attr("MAX_THREADS") = vorrask::kMaxThreadCount;
    m.def("thread_count", &vorrask::thread_count, "Threads the batch paths use.");
    m.attr("__version__") = vorrask::version_string();
}
