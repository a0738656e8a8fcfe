// Conversion objects: the set-up of Map2Geographic and Geographic2Map done
// once, held per object, and the same pure conversion functions run on it.
#include <cmath>
#include <limits>

#include "coords/angle_units.h"
#include "coords/datum.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "coords/utm.h"
#include "vorrask/coords.hpp"

namespace vorrask {

namespace {

using detail::DatumStep;
using detail::TM_PARAMETER_RECORD;

// One side of a conversion: a map system's set-up (wgs84 has none).
struct MapSide {
    CoordSystem::Kind kind = CoordSystem::Kind::Wgs84;
    TM_PARAMETER_RECORD tm{};
    // Stays value-initialised for UTM, whose conversions do not read it.
    DatumStep datum{};
};

MapSide set_up(const CoordSystem& s) {
    // Checked before any set-up, so that the detail functions get only the zones and grids valid()
    // accepts.
    if (!s.valid()) throw Error("coordinate system \"" + s.name() + "\" is not one of " +
                                CoordSystem::forms());
    MapSide side;
    side.kind = s.kind;
    if (s.kind == CoordSystem::Kind::Utm) {
        detail::utm_parameter(s.zone, &side.tm);
    } else if (s.kind == CoordSystem::Kind::National) {
        // One record feeds both the projection and the datum step, so the two belong to the same
        // grid and zone.
        detail::NATIONAL_COORDS_RECORD n{};
        detail::national_setup(s.datum, s.zone_width, s.zone, &n);
        side.tm = detail::national_tm_parameter(n);
        side.datum = detail::national_datum_step(n);
    }
    return side;
}

// Map to WGS84 (the height passes through UTM unchanged).
int to_wgs84(const MapSide& m, double x, double y, double z, double* lon, double* lat,
             double* h) {
    switch (m.kind) {
        case CoordSystem::Kind::Wgs84:
            *lon = x, *lat = y, *h = z;
            return kConverted;
        case CoordSystem::Kind::Utm: {
            // The result is handed back as the conversion's status, so this relies on kTmOk and
            // kConverted being the same value.
            const int r = detail::utm_inverse(m.tm, detail::kTmSilent, x, y, lon, lat);
            if (r == detail::kTmOk) *h = z;
            return r;
        }
        case CoordSystem::Kind::National:
            return detail::national_to_wgs84(m.tm, detail::kTmSilent, m.datum, x, y, z, lon, lat,
                                             h);
    }
    // Reached only by a kind outside the three, for which valid() is false and set_up throws.
    return kConverted;
}

int from_wgs84(const MapSide& m, double lon, double lat, double h, double* x, double* y,
               double* z) {
    switch (m.kind) {
        case CoordSystem::Kind::Wgs84:
            *x = lon, *y = lat, *z = h;
            return kConverted;
        case CoordSystem::Kind::Utm: {
            const int r = detail::utm_forward(m.tm, detail::kTmSilent, lon, lat, x, y);
            if (r == detail::kTmOk) *z = h;
            return r;
        }
        case CoordSystem::Kind::National: {
            // Locals, so that the caller's outputs keep their values when the conversion fails.
            double e = 0.0, n = 0.0, height = 0.0;
            const int r =
                detail::wgs84_to_national(m.tm, detail::kTmSilent, m.datum, lon, lat, h, &e, &n,
                                          &height);
            if (r == detail::kTmOk) *x = e, *y = n, *z = height;
            return r;
        }
    }
    return kConverted;
}

}  // namespace

double CoordSystem::central_meridian() const {
    // An invalid system gives NaN here, rather than the Error that set_up would throw.
    if (kind == Kind::Wgs84 || !valid()) return std::numeric_limits<double>::quiet_NaN();
    return set_up(*this).tm.CENTRAL_MERIDIAN * detail::kRadToDeg;
}

// Both sides are fixed at construction and convert only reads them, so repeated calls do no set-up
// again.
struct Conversion::Impl {
    CoordSystem from, to;
    MapSide source, target;
};

Conversion::Conversion(const CoordSystem& from, const CoordSystem& to) {
    auto impl = std::make_shared<Impl>();
    impl->from = from;
    impl->to = to;
    // Either call may throw; impl_ is assigned only after both have succeeded.
    impl->source = set_up(from);
    impl->target = set_up(to);
    impl_ = std::move(impl);
}

Conversion::~Conversion() = default;
Conversion::Conversion(const Conversion&) = default;
Conversion& Conversion::operator=(const Conversion&) = default;

const CoordSystem& Conversion::from() const { return impl_->from; }
const CoordSystem& Conversion::to() const { return impl_->to; }

// Goes through WGS84 whatever the two systems are: utm:50 to cn2050-6:20 runs the UTM inverse,
// then the national forward step. A failure of the first step returns its status with the outputs
// untouched.
int Conversion::convert(double x, double y, double z, double* ox, double* oy, double* oz) const {
    double lon = 0.0, lat = 0.0, h = 0.0;
    const int r = to_wgs84(impl_->source, x, y, z, &lon, &lat, &h);
    if (r != kConverted) return r;
    return from_wgs84(impl_->target, lon, lat, h, ox, oy, oz);
}

void Conversion::convert(std::size_t n, const double* x, const double* y, const double* z,
                         double* ox, double* oy, double* oz, int* status) const {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // A point's three inputs are read before its outputs are written, so ox, oy and oz may be the
    // same arrays as x, y and z.
    for (std::size_t i = 0; i < n; ++i) {
        double a = kNaN, b = kNaN, c = kNaN;
        const int r = convert(x[i], y[i], z[i], &a, &b, &c);
        // Clears whatever a failed second step may have written, so a failed point is NaN in all
        // three outputs.
        if (r != kConverted) a = b = c = kNaN;
        ox[i] = a, oy[i] = b, oz[i] = c;
        if (status) status[i] = r;
    }
}

}  // namespace vorrask
