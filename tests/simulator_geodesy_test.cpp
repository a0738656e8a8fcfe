// The simulator's own geodesy and random source: geodetic coordinates back
// from ECEF at every latitude (poles and the 90-degree meridians included),
// heights of points on the ellipsoid, and SplitMix64's published sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "geodesy.h"
#include "random.h"

namespace {

TEST(SimulatorGeodesy, GeodeticCoordinatesComeBackFromEcefEverywhere) {
    const double lats[] = {0.0, 34.25, -60.5, 89.999, 90.0, -90.0};
    const double lons[] = {0.0, 90.0, -90.0, 108.95, 180.0};
    const double heights[] = {-400.0, 0.0, 3000.0, 600e3};
    for (double lat : lats)
        for (double lon : lons)
            for (double h : heights) {
                const vorrask_sim::Geodetic g = vorrask_sim::to_geodetic(vorrask_sim::to_ecef({lat, lon, h}));
                EXPECT_NEAR(g.lat, lat, 1e-11) << lat << ' ' << lon << ' ' << h;
                EXPECT_NEAR(g.h, h, 1e-6) << lat << ' ' << lon << ' ' << h;
                if (std::fabs(lat) < 90) {
                    EXPECT_NEAR(std::remainder(g.lon - lon, 360.0), 0.0, 1e-11)
                        << lat << ' ' << lon;
                }
            }
}

// Points on the ellipsoid from their reduced latitude beta (x = a cos beta,
// z = b sin beta): computed without the geodetic latitude's cosine, so a
// height formula that divides by that cosine shows its error toward the pole.
TEST(SimulatorGeodesy, PointsOnTheEllipsoidHaveHeightZeroUpToThePole) {
    for (double beta : {0.0, 34.0, 89.9, 89.999, 89.99999, 89.9999999, 90.0, -90.0})
        for (double lon : {0.0, 90.0, -135.0}) {
            const double x = vorrask_sim::kWgs84A * std::cos(beta * vorrask_sim::kDegree);
            const double z = vorrask_sim::kWgs84B * std::sin(beta * vorrask_sim::kDegree);
            const double l = lon * vorrask_sim::kDegree;
            const vorrask_sim::Vec3 p{x * std::cos(l), x * std::sin(l), z};
            EXPECT_NEAR(vorrask_sim::to_geodetic(p).h, 0.0, 1e-6) << beta << ' ' << lon;
        }
}

TEST(SimulatorRandom, FollowsSplitMix64) {
    // The reference implementation's first outputs for seed 1234567.
    const std::uint64_t expected[] = {6457827717110365317ULL, 3203168211198807973ULL,
                                      9817491932198370423ULL, 4593380528125082431ULL,
                                      16408922859458223821ULL};
    vorrask_sim::Random r(1234567);
    for (std::uint64_t e : expected) EXPECT_EQ(r.next(), e);
}

TEST(SimulatorRandom, UniformStaysInItsInterval) {
    vorrask_sim::Random r(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = r.uniform(-2.0, 3.0);
        EXPECT_GE(u, -2.0);
        EXPECT_LT(u, 3.0);
    }
}

}  // namespace
