// View angles and stereo angles against rays known in closed form: a model
// whose sample and line are linear in longitude, latitude and height has the
// ray lon(h), lat(h) linear in h, whose direction in the local frame follows
// from the ellipsoid's radii of curvature.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "vorrask/threads.hpp"
#include "vorrask/view.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kE2 = kF * (2 - kF);

// Difference of two azimuths, -180 to 180.
double turn(double a, double b) { return std::remainder(a - b, 360.0); }

// sample_n = L + a H, line_n = -P + b H: a sensor seen a/b off the vertical.
_rpc_2 linear_model(double a, double b) {
    _rpc_2 r{};
    r.LINE_OFF = 5000, r.SAMP_OFF = 5000, r.LINE_SCALE = 5000, r.SAMP_SCALE = 5000;
    r.LAT_OFF = 47.3, r.LONG_OFF = 8.55, r.LAT_SCALE = 0.05, r.LONG_SCALE = 0.07;
    r.HEIGHT_OFF = 600, r.HEIGHT_SCALE = 500;
    r.SAMP_NUM_COEFF[1] = 1, r.SAMP_NUM_COEFF[3] = a;
    r.LINE_NUM_COEFF[2] = -1, r.LINE_NUM_COEFF[3] = b;
    r.SAMP_DEN_COEFF[0] = 1, r.LINE_DEN_COEFF[0] = 1;
    return r;
}

// East, north, up per metre of height along the ray of linear_model(a, b).
void closed_form_ray(double a, double b, double lat, double h, double d[3]) {
    const _rpc_2 r = linear_model(a, b);
    const double s = std::sin(lat * kDeg), w = std::sqrt(1 - kE2 * s * s);
    const double n_radius = kA / w, m_radius = kA * (1 - kE2) / (w * w * w);
    const double dlon = -a * r.LONG_SCALE / r.HEIGHT_SCALE * kDeg;  // radians per metre
    const double dlat = b * r.LAT_SCALE / r.HEIGHT_SCALE * kDeg;
    d[0] = (n_radius + h) * std::cos(lat * kDeg) * dlon;
    d[1] = (m_radius + h) * dlat;
    d[2] = 1;
}

struct ViewCase {
    const char* name;
    double a, b;
    double azimuth;  // where the closed form says the sensor is, or NaN
};

// a > 0: the sample grows with height, so a fixed pixel moves west as it
// rises; b > 0: north.
const ViewCase kViews[] = {
    {"vertical", 0, 0, NAN},
    {"sensor to the west", 0.2, 0, 270},
    {"sensor to the east", -0.2, 0, 90},
    {"sensor to the north", 0, 0.3, 0},
    {"sensor to the south", 0, -0.3, 180},
    {"oblique north-west", 0.35, 0.25, NAN},
    {"steep south-east", -0.9, -1.1, NAN},
};

TEST(ViewAngles, MatchTheClosedFormRay) {
    for (const ViewCase& c : kViews) {
        SCOPED_TRACE(c.name);
        const _rpc_2 r = linear_model(c.a, c.b);
        for (double h : {100.0, 600.0, 1050.0}) {
            const double lon = 8.53, lat = 47.32;
            double d[3];
            closed_form_ray(c.a, c.b, lat, h, d);
            const double zenith = std::atan2(std::hypot(d[0], d[1]), d[2]) / kDeg;
            const vorrask::ViewAngles v = vorrask::view_angles(r, lon, lat, h);
            EXPECT_NEAR(v.zenith, zenith, 1e-6);
            if (c.a == 0 && c.b == 0) {
                EXPECT_LT(v.zenith, 1e-9);
                EXPECT_TRUE(std::isnan(v.azimuth));
                continue;
            }
            double azimuth = std::atan2(d[0], d[1]) / kDeg;
            if (azimuth < 0) azimuth += 360;
            EXPECT_NEAR(turn(v.azimuth, azimuth), 0, 1e-6);
            EXPECT_TRUE(v.azimuth >= 0 && v.azimuth < 360) << v.azimuth;
            if (!std::isnan(c.azimuth)) {
                EXPECT_NEAR(turn(v.azimuth, c.azimuth), 0, 1e-6);
            }
        }
    }
}

TEST(ViewAngles, StereoAngleIsTheAngleBetweenTheClosedFormRays) {
    for (const ViewCase& p : kViews)
        for (const ViewCase& q : kViews) {
            SCOPED_TRACE(std::string(p.name) + " / " + q.name);
            double u[3], v[3];
            closed_form_ray(p.a, p.b, 47.31, 400, u);
            closed_form_ray(q.a, q.b, 47.31, 400, v);
            const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                     u[0] * v[1] - u[1] * v[0]};
            const double expected =
                std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] +
                                     cross[2] * cross[2]),
                           u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / kDeg;
            EXPECT_NEAR(vorrask::angle_between_views(linear_model(p.a, p.b),
                                                     linear_model(q.a, q.b), 8.56, 47.31, 400),
                        expected, 1e-6);
        }
}

TEST(ViewAngles, ArraysGiveTheScalarResultsWhateverTheThreadCount) {
    const _rpc_2 f = fixtures::forward_view(), b = fixtures::backward_view();
    const std::size_t n = 3000;
    std::vector<double> lon(n), lat(n), h(n);
    for (std::size_t i = 0; i < n; ++i) {
        lon[i] = f.LONG_OFF + f.LONG_SCALE * (0.9 * std::sin(0.37 * i));
        lat[i] = f.LAT_OFF + f.LAT_SCALE * (0.9 * std::cos(0.23 * i));
        h[i] = f.HEIGHT_OFF + f.HEIGHT_SCALE * 0.8 * std::sin(0.11 * i);
    }
    lon[7] = NAN, h[9] = INFINITY;
    for (int threads : {1, 4}) {
        vorrask::set_thread_count(threads);
        std::vector<double> zen(n), az(n), angle(n);
        vorrask::view_angles(f, n, lon.data(), lat.data(), h.data(), zen.data(), az.data());
        vorrask::angle_between_views(f, b, n, lon.data(), lat.data(), h.data(), angle.data());
        for (std::size_t i = 0; i < n; ++i) {
            const vorrask::ViewAngles v = vorrask::view_angles(f, lon[i], lat[i], h[i]);
            const double a = vorrask::angle_between_views(f, b, lon[i], lat[i], h[i]);
            ASSERT_EQ(std::isnan(zen[i]), std::isnan(v.zenith)) << i;
            if (std::isnan(v.zenith)) {
                EXPECT_TRUE(std::isnan(az[i]) && std::isnan(angle[i]));
                continue;
            }
            EXPECT_EQ(zen[i], v.zenith);
            EXPECT_EQ(az[i], v.azimuth);
            EXPECT_EQ(angle[i], a);
        }
        EXPECT_TRUE(std::isnan(zen[7]) && std::isnan(zen[9]));
    }
    vorrask::set_thread_count(0);
}

}  // namespace
