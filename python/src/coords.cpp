// Coordinate conversions on arrays: one object per pair of systems.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "bindings.h"

namespace vorrask_py {

namespace {

// A system as Map2Geographic knows it: type -1 for WGS84.
struct System {
    std::string name;
    int type = -1, zone = 0;
};

System parse_system(const std::string& text) {
    System s;
    s.name = text;
    if (text == "wgs84") return s;
    const auto colon = text.find(':');
    const std::string head = text.substr(0, colon);
    int zone = 0;
    bool zone_ok = false;
    if (colon != std::string::npos) {
        try {
            std::size_t used = 0;
            zone = std::stoi(text.substr(colon + 1), &used);
            zone_ok = used == text.size() - colon - 1;
        } catch (const std::exception&) {
        }
    }
    const struct { const char* name; int type, lo, hi; } kinds[] = {
        {"utm", 0, 1, 60}, {"cn2050-6", 2, 13, 23}, {"cn2050-3", 3, 24, 46},
        {"cn2049-6", 4, 13, 23}, {"cn2049-3", 5, 24, 46}};
    for (const auto& k : kinds)
        if (head == k.name && zone_ok) {
            const int z = k.type == 0 ? std::abs(zone) : zone;
            if (z < k.lo || z > k.hi) break;
            s.type = k.type, s.zone = zone;
            return s;
        }
    throw py::value_error("coordinate system \"" + text +
                          "\": expected wgs84, utm:ZONE (1..60, negative south), "
                          "cn2050-6:ZONE, cn2049-6:ZONE (13..23), cn2050-3:ZONE or "
                          "cn2049-3:ZONE (24..46)");
}

// The legacy conversions share one module-wide state.
std::mutex legacy_mutex;

class Conversion {
public:
    Conversion(const std::string& from, const std::string& to)
        : from_(parse_system(from)), to_(parse_system(to)) {}

    std::string from_name() const { return from_.name; }
    std::string to_name() const { return to_.name; }

    void convert(const Doubles& x, const Doubles& y, const Doubles& z, Doubles& ox, Doubles& oy,
                 Doubles& oz, py::array_t<std::int32_t>& status) const {
        const py::ssize_t n = x.size();
        for (auto* a : {&x, &y, &z}) require_length(*a, n, "coordinates");
        for (auto* a : {&ox, &oy, &oz}) require_length(*a, n, "outputs");
        if (status.ndim() != 1 || status.shape(0) != n)
            throw py::value_error("status: expected a 1-D array of " + std::to_string(n));
        const double *a = x.data(), *b = y.data(), *c = z.data();
        double *u = ox.mutable_data(), *v = oy.mutable_data(), *w = oz.mutable_data();
        std::int32_t* st = status.mutable_data();
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(legacy_mutex);
        CLASS_RFM rfm;
        for (py::ssize_t i = 0; i < n; ++i) {
            double lon = a[i], lat = b[i], h = c[i];
            if (from_.type >= 0) {
                lon = lat = h = NAN;
                rfm.Map2Geographic(from_.type, from_.zone, a[i], b[i], c[i], &lon, &lat, &h);
            }
            double p = lon, q = lat, r = h;
            if (to_.type >= 0) {
                p = q = r = NAN;
                if (std::isfinite(lon) && std::isfinite(lat))
                    rfm.Geographic2Map(to_.type, to_.zone, lon, lat, h, &p, &q, &r);
            }
            const bool ok = std::isfinite(p) && std::isfinite(q) && std::isfinite(r);
            u[i] = ok ? p : NAN, v[i] = ok ? q : NAN, w[i] = ok ? r : NAN;
            st[i] = ok ? 1 : 0;
        }
    }

private:
    System from_, to_;
};

}  // namespace

void bind_coords(py::module_& mod) {
    py::class_<Conversion>(mod, "Conversion")
        .def(py::init<const std::string&, const std::string&>(), py::arg("source"),
             py::arg("target"))
        .def_property_readonly("source", &Conversion::from_name)
        .def_property_readonly("target", &Conversion::to_name)
        .def("convert", &Conversion::convert);
}

}  // namespace vorrask_py
