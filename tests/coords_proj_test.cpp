// The map conversions against PROJ's exact Transverse Mercator (etmerc) over
// whole zones, at 1 mm: UTM in both hemispheres, and the national grids of
// both datums and both zone widths. PROJ gets the library's own ellipsoids
// and datum translation, so that the comparison measures the projection
// series and the datum step's arithmetic, not two sets of constants. Skipped
// where PROJ is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "coords/angle_units.h"
#include "coords/ellipsoid.h"
#include "coords/national.h"
#include "coords_test_support.h"
#include "rfm/vorrask.h"
#include "vorrask/coords.hpp"

#ifdef VORRASK_HAVE_PROJ
#include <proj.h>
#endif

namespace {

#ifdef VORRASK_HAVE_PROJ

constexpr double kMillimetre = 1e-3;
// Metres per degree of latitude, near enough to turn angles into distances.
constexpr double kMetresPerDegree = 111320.0;

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", v);
    return text;
}

// One PROJ pipeline from WGS84 longitude, latitude (degrees) and height.
class Pipeline {
public:
    explicit Pipeline(const std::string& definition)
        : context_(proj_context_create()), p_(proj_create(context_, definition.c_str())) {}
    ~Pipeline() {
        proj_destroy(p_);
        proj_context_destroy(context_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool ok() const { return p_ != nullptr; }
    PJ_COORD run(PJ_DIRECTION direction, double a, double b, double c) const {
        return proj_trans(p_, direction, proj_coord(a, b, c, 0));
    }

private:
    PJ_CONTEXT* context_;
    PJ* p_;
};

std::string etmerc(double a, double b, double lon0_deg, double k0, double x0, double y0) {
    return "+proj=etmerc +a=" + number(a) + " +b=" + number(b) + " +lon_0=" + number(lon0_deg) +
           " +k=" + number(k0) + " +x_0=" + number(x0) + " +y_0=" + number(y0);
}

// Largest differences of one zone, forward (metres) and back (metres on the
// ground, and metres of height).
struct Worst {
    double forward = 0, back = 0, height = 0;
    void note(double* slot, double d) { *slot = std::isnan(d) ? INFINITY : std::fmax(*slot, d); }
};

// Forward and inverse of the library (Geographic2Map / Map2Geographic of
// `type` and `zone`) against the pipeline on a grid over the zone's width
// and the latitudes from lat0 to lat1.
Worst compare_zone(int type, int zone, const Pipeline& pipeline, double central_meridian,
                   double width, double lat0, double lat1, bool height_copied) {
    CLASS_RFM rfm;
    Worst w;
    constexpr int kAcross = 12, kAlong = 14;
    for (int i = 0; i <= kAcross; ++i)
        for (int j = 0; j <= kAlong; ++j) {
            const double lon = central_meridian - width / 2 + width * i / kAcross;
            const double lat = lat0 + (lat1 - lat0) * j / kAlong;
            const double h = 100.0 * (j % 5);
            double e = 0, n = 0, height = 0;
            rfm.Geographic2Map(type, zone, lon, lat, h, &e, &n, &height);
            const PJ_COORD f = pipeline.run(PJ_FWD, lon, lat, h);
            w.note(&w.forward, std::hypot(e - f.xyz.x, n - f.xyz.y));
            w.note(&w.height, std::fabs(height - (height_copied ? h : f.xyz.z)));

            double lon_back = 0, lat_back = 0, h_back = 0;
            rfm.Map2Geographic(type, zone, f.xyz.x, f.xyz.y, f.xyz.z, &lon_back, &lat_back,
                               &h_back);
            const PJ_COORD g = pipeline.run(PJ_INV, f.xyz.x, f.xyz.y, f.xyz.z);
            const double dlat = (lat_back - g.lpz.phi) * kMetresPerDegree;
            // Zones 1 and 60 end at the antimeridian: +180 and -180 are one.
            const double dlon = std::remainder(lon_back - g.lpz.lam, 360.0) * kMetresPerDegree *
                                std::cos(lat * vorrask::detail::kDegToRad);
            w.note(&w.back, std::hypot(dlat, dlon));
            w.note(&w.height, std::fabs(h_back - (height_copied ? f.xyz.z : g.lpz.z)));
        }
    return w;
}

#endif

TEST(CoordsAgainstProj, UtmWithinAMillimetreOverWholeZonesInBothHemispheres) {
#ifndef VORRASK_HAVE_PROJ
    GTEST_SKIP() << "PROJ is not installed";
#else
    coords_test::StateGuard guard;
    vorrask::detail::ELLIPSOID_RECORD wgs84;
    vorrask::detail::Ellipsoid_Parameters(vorrask::detail::kWgs84Ellipsoid, &wgs84);
    for (int zone = 1; zone <= 60; ++zone)
        for (const bool south : {false, true}) {
            const double meridian = -183.0 + 6.0 * zone;
            const Pipeline p("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                             "+step " +
                             etmerc(wgs84.SEMI_MAJOR, wgs84.SEMI_MINOR, meridian, 0.9996, 500000,
                                    south ? 10000000 : 0));
            ASSERT_TRUE(p.ok());
            const Worst w = south ? compare_zone(0, -zone, p, meridian, 6.0, -80.0, 0.0, true)
                                  : compare_zone(0, zone, p, meridian, 6.0, 0.0, 84.0, true);
            SCOPED_TRACE("zone " + std::to_string(south ? -zone : zone));
            EXPECT_LT(w.forward, kMillimetre);
            EXPECT_LT(w.back, kMillimetre);
            EXPECT_EQ(w.height, 0.0);
        }
#endif
}

TEST(CoordsAgainstProj, NationalGridsWithinAMillimetreOverWholeZones) {
#ifndef VORRASK_HAVE_PROJ
    GTEST_SKIP() << "PROJ is not installed";
#else
    coords_test::StateGuard guard;
    struct System {
        int type, datum, width, first_zone, last_zone;
    };
    const System systems[] = {
        {2, 2050, 6, 13, 23},
        {3, 2050, 3, 24, 46},
        {4, 2049, 6, 13, 23},
        {5, 2049, 3, 24, 46},
    };
    vorrask::detail::ELLIPSOID_RECORD wgs84;
    vorrask::detail::Ellipsoid_Parameters(vorrask::detail::kWgs84Ellipsoid, &wgs84);
    for (const System& s : systems)
        for (int zone = s.first_zone; zone <= s.last_zone; ++zone) {
            SCOPED_TRACE(std::to_string(s.datum) + "-" + std::to_string(s.width) + ":" +
                         std::to_string(zone));
            ASSERT_EQ(CHINA_Coords_Parameter_Init(s.datum, s.width, zone), 1);
            const vorrask::detail::NATIONAL_COORDS_RECORD& n =
                vorrask::detail::NATIONAL_COORDS_PARAMETER;
            const double meridian = s.width == 6 ? 6.0 * zone - 3.0 : 3.0 * zone;
            // The zone table, against the zone systems' definition.
            EXPECT_NEAR(n.CENTRAL_MERIDIAN * vorrask::detail::kRadToDeg, meridian, 1e-12);
            EXPECT_EQ(n.FALSE_EASTING, zone * 1e6 + 500000);
            EXPECT_EQ(n.SCALE_FACTOR, 1.0);
            vorrask::detail::ELLIPSOID_RECORD national;
            vorrask::detail::Ellipsoid_Parameters(n.ELLIPSOID_INDEX, &national);
            // WGS84 = national + shift in geocentric coordinates; the
            // projection on the axes a and b.
            const Pipeline p(
                "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                "+step +proj=cart +a=" + number(wgs84.SEMI_MAJOR) + " +es=" + number(wgs84.ECC_SQ) +
                " +step +proj=helmert +x=" + number(-n.SHIFT_X) + " +y=" + number(-n.SHIFT_Y) +
                " +z=" + number(-n.SHIFT_Z) + " +step +inv +proj=cart +a=" +
                number(national.SEMI_MAJOR) + " +es=" + number(national.ECC_SQ) + " +step " +
                etmerc(n.SEMI_MAJOR, n.SEMI_MINOR, meridian, 1.0, n.FALSE_EASTING, 0));
            ASSERT_TRUE(p.ok());
            const Worst w = compare_zone(s.type, zone, p, meridian, s.width, 0.0, 56.0, false);
            EXPECT_LT(w.forward, kMillimetre);
            EXPECT_LT(w.back, kMillimetre);
            EXPECT_LT(w.height, kMillimetre);
        }
#endif
}

// The spans the command warns beyond are where the series leaves PROJ's
// exact projection by a millimetre: within them both directions keep to
// it at every latitude of the zone, a quarter of a degree beyond they do
// not (the inverse on the ground, from PROJ's exact map point).
TEST(CoordsAgainstProj, TheAccurateSpansEndWhereTheSeriesLeavesAMillimetre) {
#ifndef VORRASK_HAVE_PROJ
    GTEST_SKIP() << "PROJ is not installed";
#else
    using vorrask::CoordSystem;
    vorrask::detail::ELLIPSOID_RECORD wgs84;
    vorrask::detail::Ellipsoid_Parameters(vorrask::detail::kWgs84Ellipsoid, &wgs84);
    const Pipeline exact("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step " +
                         etmerc(wgs84.SEMI_MAJOR, wgs84.SEMI_MINOR, 3.0, 0.9996, 500000, 0));
    ASSERT_TRUE(exact.ok());
    const vorrask::Conversion forward(CoordSystem::wgs84(), CoordSystem::utm(31));
    const vorrask::Conversion inverse(CoordSystem::utm(31), CoordSystem::wgs84());
    // The largest errors over the latitudes at one distance from the meridian.
    auto worst = [&](double dlon, double* fwd, double* inv) {
        *fwd = *inv = 0;
        for (double lat = 0; lat <= 84.0; lat += 0.25) {
            const double lon = 3.0 + dlon;
            const PJ_COORD c = exact.run(PJ_FWD, lon, lat, 0);
            double e, n, h, lon_back, lat_back;
            forward.convert(lon, lat, 0, &e, &n, &h);
            *fwd = std::fmax(*fwd, std::hypot(e - c.xyz.x, n - c.xyz.y));
            inverse.convert(c.xyz.x, c.xyz.y, 0, &lon_back, &lat_back, &h);
            *inv = std::fmax(*inv, std::hypot((lat_back - lat) * kMetresPerDegree,
                                              (lon_back - lon) * kMetresPerDegree *
                                                  std::cos(lat * vorrask::detail::kDegToRad)));
        }
    };
    double fwd, inv;
    worst(CoordSystem::kAccurateForwardSpanDegrees, &fwd, &inv);
    EXPECT_LE(fwd, kMillimetre);
    worst(CoordSystem::kAccurateInverseSpanDegrees, &fwd, &inv);
    EXPECT_LE(inv, kMillimetre);
    worst(CoordSystem::kAccurateForwardSpanDegrees + 0.25, &fwd, &inv);
    EXPECT_GT(fwd, kMillimetre);
    worst(CoordSystem::kAccurateInverseSpanDegrees + 0.25, &fwd, &inv);
    EXPECT_GT(inv, kMillimetre);
    EXPECT_EQ(CoordSystem::kAccurateSpanDegrees, CoordSystem::kAccurateInverseSpanDegrees);
#endif
}

}  // namespace
