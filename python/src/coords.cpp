// Coordinate conversions on arrays: the library's conversion objects, which
// hold no shared state, so that any number of threads may use one.
#include <cstdint>
#include <string>

#include "bindings.h"
#include "vorrask/coords.hpp"

namespace vorrask_py {

namespace {

// Turns the library's parse error into a ValueError that quotes the text the caller gave.
vorrask::CoordSystem parse_system(const std::string& text) {
    try {
        return vorrask::CoordSystem::parse(text);
    } catch (const vorrask::Error& e) {
        throw py::value_error("coordinate system \"" + text + "\": " + e.what());
    }
}

// Holds one parsed conversion; a bad system name throws in the constructor, so no half-made object
// reaches Python.
class Conversion {
public:
    Conversion(const std::string& from, const std::string& to)
        : c_(parse_system(from), parse_system(to)) {}

    std::string from_name() const { return c_.from().name(); }
    std::string to_name() const { return c_.to().name(); }

    void convert(const Doubles& x, const Doubles& y, const Doubles& z, Doubles& ox, Doubles& oy,
                 Doubles& oz, py::array_t<std::int32_t>& status) const {
        const py::ssize_t n = x.size();
        // The library receives bare pointers and a single count, so every array must be as long as
        // x before any pointer is passed on.
        for (auto* a : {&x, &y, &z}) require_length(*a, n, "coordinates");
        for (auto* a : {&ox, &oy, &oz}) require_length(*a, n, "outputs");
        if (status.ndim() != 1 || status.shape(0) != n)
            throw py::value_error("status: expected a 1-D array of " + std::to_string(n));
        // The library writes int status codes straight into the int32 array, which the cast below
        // allows only when both have the same size.
        static_assert(sizeof(int) == sizeof(std::int32_t), "status is int");
        const double *a = x.data(), *b = y.data(), *c = z.data();
        double *u = ox.mutable_data(), *v = oy.mutable_data(), *w = oz.mutable_data();
        int* st = reinterpret_cast<int*>(status.mutable_data());
        // All checks and pointer lookups come before this line because they touch Python objects;
        // the conversion itself works on plain memory and lets other Python threads run.
        py::gil_scoped_release unlocked;
        c_.convert(static_cast<std::size_t>(n), a, b, c, u, v, w, st);
    }

private:
    vorrask::Conversion c_;
};

}  // namespace

void bind_coords(py::module_& mod) {
    py::class_<Conversion>(mod, "Conversion")
        .def(py::init<const std::string&, const std::string&>(), py::arg("source"),
             py::arg("target"))
        .def_property_readonly("source", &Conversion::from_name)
        .def_property_readonly("target", &Conversion::to_name)
        .def("convert", &Conversion::convert);
    // Exported as plain ints so that Python can compare them with the entries of the status array.
    mod.attr("CONVERTED") = static_cast<int>(vorrask::kConverted);
    mod.attr("OUT_OF_RANGE") = static_cast<int>(vorrask::kOutOfRange);
    mod.attr("SYSTEM_FORMS") = vorrask::CoordSystem::forms();
}

}  // namespace vorrask_py
