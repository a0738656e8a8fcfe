// How far the library's Transverse Mercator series departs from PROJ's exact
// algorithm, by distance from the central meridian: in bands of half a
// degree, the largest error of the forward (metres on the map) and of the
// inverse (metres on the ground, the inverse of PROJ's exact map point
// against the point itself), over all latitudes where the zone is used.
// Prints the band from which each direction leaves a millimetre, the figure
// CoordSystem::kAccurateSpanDegrees rests on.
//
//   tm_accuracy_vs_proj
//
// First it shows which of PROJ's tmerc algorithms is the exact one: the
// series of Evenden and Snyder does not close its own round trip far from
// the meridian; Poder and Engsager's (the default, etmerc) closes it to
// nanometres.
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "coords/angle_units.h"
#include "coords/national.h"
#include "vorrask/coords.hpp"
#include "coords/ellipsoid.h"
#include "coords/tm.h"

namespace {

using vorrask::detail::kDegToRad;
using vorrask::detail::kRadToDeg;
using vorrask::detail::TM_PARAMETER_RECORD;

constexpr double kMillimetre = 1e-3;
constexpr double kBand = 0.5;      // degrees of longitude per band
constexpr int kBands = 18;         // 0 .. 9 degrees
constexpr double kLonStep = 0.05;  // degrees, within a band
constexpr double kLatStep = 0.25;  // degrees

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", v);
    return text;
}

class Projection {
public:
    explicit Projection(const std::string& definition)
        : context_(proj_context_create()), p_(proj_create(context_, definition.c_str())) {
        if (!p_) std::fprintf(stderr, "PROJ refuses %s\n", definition.c_str());
    }
    ~Projection() {
        proj_destroy(p_);
        proj_context_destroy(context_);
    }
    Projection(const Projection&) = delete;
    Projection& operator=(const Projection&) = delete;
    bool ok() const { return p_ != nullptr; }
    // Degrees in, metres out, and back.
    void forward(double lon, double lat, double* e, double* n) const {
        const PJ_COORD c = proj_trans(p_, PJ_FWD, proj_coord(lon * kDegToRad, lat * kDegToRad, 0, 0));
        *e = c.xy.x, *n = c.xy.y;
    }
    void inverse(double e, double n, double* lon, double* lat) const {
        const PJ_COORD c = proj_trans(p_, PJ_INV, proj_coord(e, n, 0, 0));
        *lon = c.lp.lam * kRadToDeg, *lat = c.lp.phi * kRadToDeg;
    }

private:
    PJ_CONTEXT* context_;
    PJ* p_;
};

struct Zone {
    const char* name;
    double a, b, k0, false_easting;
    double lat_min, lat_max;  // where the zone is used
};

std::string tmerc(const Zone& z, const char* algorithm) {
    return std::string("+proj=tmerc +algo=") + algorithm + " +a=" + number(z.a) + " +b=" +
           number(z.b) + " +k=" + number(z.k0) + " +lon_0=0 +x_0=" + number(z.false_easting) +
           " +y_0=0";
}

// Ground metres between two points a small angle apart.
double ground_metres(double lon1, double lat1, double lon2, double lat2) {
    constexpr double kMetresPerDegree = 111320.0;
    return std::hypot((lat1 - lat2) * kMetresPerDegree,
                      (lon1 - lon2) * kMetresPerDegree * std::cos(lat1 * kDegToRad));
}

void which_is_exact(const Zone& z) {
    for (const char* algorithm : {"evenden_snyder", "poder_engsager"}) {
        const Projection p(tmerc(z, algorithm));
        if (!p.ok()) return;
        double worst = 0;
        for (double lat = z.lat_min; lat <= z.lat_max; lat += 1.0) {
            double e, n, lon, back;
            p.forward(8.0, lat, &e, &n);
            p.inverse(e, n, &lon, &back);
            worst = std::fmax(worst, ground_metres(lon, back, 8.0, lat));
        }
        std::printf("  %-15s round trip at 8 degrees from the meridian: %.3g m\n", algorithm,
                    worst);
    }
}

// The largest errors at one distance from the meridian over the zone's
// latitudes, and where they occur.
struct Errors {
    double forward = 0, inverse = 0, forward_lat = 0, inverse_lat = 0;
};

Errors errors_at(const Zone& z, const Projection& exact, const TM_PARAMETER_RECORD& p,
                 double lon) {
    Errors w;
    for (double lat = z.lat_min; lat <= z.lat_max + 1e-9; lat += kLatStep) {
        double e, n, se, sn, lon_back, lat_back;
        exact.forward(lon, lat, &e, &n);
        vorrask::detail::tm_forward(p, vorrask::detail::kTmSilent, lon * kDegToRad,
                                    lat * kDegToRad, &se, &sn);
        const double f = std::hypot(se - e, sn - n);
        if (f > w.forward) w.forward = f, w.forward_lat = lat;
        vorrask::detail::tm_inverse(p, vorrask::detail::kTmSilent, e, n, &lon_back, &lat_back);
        const double i = ground_metres(lon_back * kRadToDeg, lat_back * kRadToDeg, lon, lat);
        if (i > w.inverse) w.inverse = i, w.inverse_lat = lat;
    }
    return w;
}

void measure(const Zone& z, double zone_half_width) {
    std::printf("%s (a %.3f, b %.4f, k0 %g, latitudes %g..%g):\n", z.name, z.a, z.b, z.k0,
                z.lat_min, z.lat_max);
    which_is_exact(z);
    const Projection exact(tmerc(z, "poder_engsager"));
    if (!exact.ok()) return;
    const TM_PARAMETER_RECORD p =
        vorrask::detail::tm_parameter_from_axes(z.a, z.b, z.k0, 0.0, 0.0, z.false_easting, 0.0);
    std::printf("  %-11s %-24s %-24s\n", "band (deg)", "forward max (mm) at lat",
                "inverse max (mm) at lat");
    double first_forward = NAN, first_inverse = NAN;
    for (int band = 0; band < kBands; ++band) {
        Errors w;
        const double lon0 = band * kBand;
        for (double lon = lon0; lon <= lon0 + kBand + 1e-9; lon += kLonStep) {
            const Errors at = errors_at(z, exact, p, lon);
            if (at.forward > w.forward) w.forward = at.forward, w.forward_lat = at.forward_lat;
            if (at.inverse > w.inverse) w.inverse = at.inverse, w.inverse_lat = at.inverse_lat;
            if (std::isnan(first_forward) && at.forward > kMillimetre) first_forward = lon;
            if (std::isnan(first_inverse) && at.inverse > kMillimetre) first_inverse = lon;
        }
        std::printf("  %4.1f-%-6.1f %10.3f  %-12.2f %10.3f  %-12.2f\n", lon0, lon0 + kBand,
                    w.forward / kMillimetre, w.forward_lat, w.inverse / kMillimetre,
                    w.inverse_lat);
    }
    std::printf("  beyond 1 mm from (steps of %g degrees): forward %.2f degrees, inverse %.2f "
                "degrees\n",
                kLonStep, first_forward, first_inverse);
    Zone at55 = z;
    at55.lat_min = at55.lat_max = 55.0;
    const Errors north = errors_at(at55, exact, p, zone_half_width);
    std::printf("  at the zone's edge at 55 degrees north: forward %.3f mm, inverse %.3f mm\n",
                north.forward / kMillimetre, north.inverse / kMillimetre);
    const Errors edge = errors_at(z, exact, p, zone_half_width);
    std::printf("  at the zone's edge, %g degrees: forward %.3f mm (latitude %.2f), inverse %.3f "
                "mm (latitude %.2f)\n\n",
                zone_half_width, edge.forward / kMillimetre, edge.forward_lat,
                edge.inverse / kMillimetre, edge.inverse_lat);
}

// A national 6 degree zone through the conversion objects (datum step and
// projection) against PROJ's pipeline of the same datum translation and the
// exact projection, over the zone's WGS 84 longitudes: the figure a user of
// convert meets at the zone's edges.
void measure_national_conversion(int datum, int zone) {
    using namespace vorrask::detail;
    NATIONAL_COORDS_RECORD n{};
    national_setup(datum, 6, zone, &n);
    ELLIPSOID_RECORD wgs84{}, national{};
    Ellipsoid_Parameters(kWgs84Ellipsoid, &wgs84);
    Ellipsoid_Parameters(n.ELLIPSOID_INDEX, &national);
    const double meridian = 6.0 * zone - 3.0;
    PJ_CONTEXT* context = proj_context_create();
    const std::string definition =
        "+proj=pipeline +step +proj=cart +a=" + number(wgs84.SEMI_MAJOR) + " +es=" +
        number(wgs84.ECC_SQ) + " +step +proj=helmert +x=" + number(-n.SHIFT_X) + " +y=" +
        number(-n.SHIFT_Y) + " +z=" + number(-n.SHIFT_Z) + " +step +inv +proj=cart +a=" +
        number(national.SEMI_MAJOR) + " +es=" + number(national.ECC_SQ) +
        " +step +proj=tmerc +algo=poder_engsager +a=" + number(n.SEMI_MAJOR) + " +b=" +
        number(n.SEMI_MINOR) + " +lon_0=" + number(meridian) + " +k=1 +x_0=" +
        number(n.FALSE_EASTING) + " +y_0=0";
    PJ* exact = proj_create(context, definition.c_str());
    if (!exact) return;
    const vorrask::CoordSystem grid = vorrask::CoordSystem::national(datum, 6, zone);
    const vorrask::Conversion forward(vorrask::CoordSystem::wgs84(), grid);
    const vorrask::Conversion inverse(grid, vorrask::CoordSystem::wgs84());
    Errors w;
    for (double dlon = -3.0; dlon <= 3.0 + 1e-9; dlon += kLonStep)
        for (double lat = 0.0; lat <= 56.0 + 1e-9; lat += kLatStep) {
            const double lon = meridian + dlon;
            const PJ_COORD c =
                proj_trans(exact, PJ_FWD, proj_coord(lon * kDegToRad, lat * kDegToRad, 0, 0));
            double e, nn, h, lon_back, lat_back, h_back;
            forward.convert(lon, lat, 0.0, &e, &nn, &h);
            const double f = std::hypot(e - c.xyz.x, nn - c.xyz.y);
            if (f > w.forward) w.forward = f, w.forward_lat = lat;
            inverse.convert(c.xyz.x, c.xyz.y, c.xyz.z, &lon_back, &lat_back, &h_back);
            const double i = ground_metres(lon_back, lat_back, lon, lat);
            if (i > w.inverse) w.inverse = i, w.inverse_lat = lat;
        }
    std::printf("%s through the conversion objects, WGS 84 longitudes %g +- 3, latitudes "
                "0..56: forward %.3f mm (latitude %.2f), inverse %.3f mm (latitude %.2f)\n",
                grid.name().c_str(), meridian, w.forward / kMillimetre, w.forward_lat,
                w.inverse / kMillimetre, w.inverse_lat);
    proj_destroy(exact);
    proj_context_destroy(context);
}

}  // namespace

int main() {
    using namespace vorrask::detail;
    ELLIPSOID_RECORD wgs84{}, krassovsky{}, iag{};
    Ellipsoid_Parameters(kWgs84Ellipsoid, &wgs84);
    Ellipsoid_Parameters(kKrassovskyEllipsoid, &krassovsky);
    Ellipsoid_Parameters(kIag1975Ellipsoid, &iag);
    const Zone zones[] = {
        {"UTM (WGS 84)", wgs84.SEMI_MAJOR, wgs84.SEMI_MINOR, 0.9996, 500000.0, 0.0, 84.0},
        {"national, datum 2050 (Krassovsky)", krassovsky.SEMI_MAJOR, krassovsky.SEMI_MINOR, 1.0,
         500000.0, 0.0, 60.0},
        {"national, datum 2049 (IAG 1975)", iag.SEMI_MAJOR, iag.SEMI_MINOR, 1.0, 500000.0, 0.0,
         60.0},
    };
    // UTM zones and the national 6 degree zones are 3 degrees wide each side.
    for (const Zone& z : zones) measure(z, 3.0);
    for (int datum : {2050, 2049}) measure_national_conversion(datum, 20);
    return 0;
}
