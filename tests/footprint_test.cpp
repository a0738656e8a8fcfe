// Footprints: the outline of the image box on the ground, checked by
// projecting its points back into the image, by its area in closed form for
// a model that is linear in longitude, latitude and height, and against the
// ground validity box and a DEM.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "vorrask/footprint.hpp"
#include "vorrask/terrain.hpp"

namespace {

// sample_n = L + a H, line_n = line_sign P + b H, on a declared image
// domain inside the offsets' box.
vorrask::RpcModel linear_model(double a, double b, double line_sign = -1) {
    vorrask::RpcModel m;
    _rpc_2& r = m.rpc;
    r.LINE_OFF = 5000, r.SAMP_OFF = 5000, r.LINE_SCALE = 5000, r.SAMP_SCALE = 5000;
    r.LAT_OFF = -33.9, r.LONG_OFF = 151.2, r.LAT_SCALE = 0.05, r.LONG_SCALE = 0.06;
    r.HEIGHT_OFF = 300, r.HEIGHT_SCALE = 400;
    r.SAMP_NUM_COEFF[1] = 1, r.SAMP_NUM_COEFF[3] = a;
    r.LINE_NUM_COEFF[2] = line_sign, r.LINE_NUM_COEFF[3] = b;
    r.SAMP_DEN_COEFF[0] = 1, r.LINE_DEN_COEFF[0] = 1;
    m.has_image_domain = true;
    m.image_domain = {1000, 2000, 9000, 8000};
    return m;
}

double ring_area(const vorrask::Footprint& f) {
    double s = 0;
    for (std::size_t i = 0; i + 1 < f.lon.size(); ++i)
        s += f.lon[i] * f.lat[i + 1] - f.lon[i + 1] * f.lat[i];
    return s / 2;
}

// Largest distance (pixels) of the ring's points, projected at h, from the
// image box's outline; points on a side of the ground validity box (where
// the box cut the outline) count as on it.
double off_outline(const vorrask::RpcModel& m, const vorrask::Footprint& f, double h) {
    const vorrask::ImageDomain b = vorrask::image_box(m);
    const vorrask::GroundDomain g = vorrask::validity_box(m);
    CLASS_RFM rfm;
    double worst = 0;
    for (std::size_t i = 0; i < f.lon.size(); ++i) {
        if (std::min({std::fabs(f.lon[i] - g.min_lon), std::fabs(f.lon[i] - g.max_lon),
                      std::fabs(f.lat[i] - g.min_lat), std::fabs(f.lat[i] - g.max_lat)}) < 2e-9)
            continue;
        double s, l;
        rfm.BackProjectionRMF(m.rpc, &s, &l, f.lon[i], f.lat[i], h);
        const double d = std::min({std::fabs(s - b.first_col), std::fabs(s - b.last_col),
                                   std::fabs(l - b.first_row), std::fabs(l - b.last_row)});
        const bool inside = s > b.first_col - 1e-6 && s < b.last_col + 1e-6 &&
                            l > b.first_row - 1e-6 && l < b.last_row + 1e-6;
        worst = std::max(worst, inside ? d : 1e9);
    }
    return worst;
}

struct Case {
    const char* name;
    vorrask::RpcModel model;
    double h;
};

TEST(Footprint, IsTheImageBoxOutlineOnTheGroundAnticlockwise) {
    const Case cases[] = {
        {"vertical view", linear_model(0, 0), 300},
        {"oblique view", linear_model(0.12, -0.07), 650},
        {"mirrored lines", linear_model(-0.05, 0.04, +1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorrask::FootprintOptions o;
        o.h = c.h;
        o.intervals_per_side = 8;
        const vorrask::Footprint f = vorrask::footprint(c.model, o);
        ASSERT_EQ(f.lon.size(), 4u * 8u + 1u);
        EXPECT_EQ(f.lon.front(), f.lon.back());
        EXPECT_EQ(f.lat.front(), f.lat.back());
        EXPECT_FALSE(f.clipped);
        EXPECT_LT(off_outline(c.model, f, c.h), 1e-6);
        // 8000 x 6000 pixels of 0.06/5000 degrees by 0.05/5000.
        EXPECT_NEAR(ring_area(f), 8000 * 0.06 / 5000 * 6000 * 0.05 / 5000, 1e-12);
    }
}

TEST(Footprint, TheGroundValidityBoxCutsIt) {
    vorrask::RpcModel m = linear_model(0, 0);
    m.has_ground_domain = true;
    m.ground_domain.min_lon = NAN;  // undeclared: from the offsets
    m.ground_domain.max_lon = m.rpc.LONG_OFF;  // the footprint's western half
    const vorrask::Footprint f = vorrask::footprint(m);
    EXPECT_TRUE(f.clipped);
    for (double lon : f.lon) EXPECT_LE(lon, m.rpc.LONG_OFF + 1e-9);  // the cut's slack
    // Pixels 1000 to 5000 of 1000 to 9000 across.
    EXPECT_NEAR(ring_area(f), 4000 * 0.06 / 5000 * 6000 * 0.05 / 5000, 1e-10);
    EXPECT_GT(ring_area(f), 0);

    m.ground_domain.max_lon = m.rpc.LONG_OFF - 0.055;  // west of the whole image
    EXPECT_THROW(vorrask::footprint(m), vorrask::Error);
}

TEST(Footprint, RefusesHeightsOutsideTheModelsAndBadDensities) {
    const vorrask::RpcModel m = linear_model(0.1, 0.1);
    for (double h : {-101.0, 701.0, double(INFINITY)}) {
        vorrask::FootprintOptions o;
        o.h = h;
        EXPECT_THROW(vorrask::footprint(m, o), vorrask::Error) << h;
    }
    vorrask::FootprintOptions o;
    o.intervals_per_side = 0;
    EXPECT_THROW(vorrask::footprint(m, o), vorrask::Error);
}

TEST(Footprint, OnADemItFollowsTheTerrainAndCountsRaysThatMissIt) {
    const vorrask::RpcModel m = linear_model(0.15, -0.1);
    const double flat = 512.5;
    // A flat DEM over the whole footprint, and one over its northern half.
    const double cell = 0.001;
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "half" : "whole");
        const int columns = 200, rows = half ? 60 : 120;
        const double g[6] = {m.rpc.LONG_OFF - 0.1, cell, 0, m.rpc.LAT_OFF + 0.06, 0, -cell};
        const vorrask::GridDem dem(columns, rows, std::vector<double>(columns * rows, flat), g);
        vorrask::FootprintOptions on_dem, at_height;
        on_dem.dem = &dem;
        on_dem.h = 100;
        at_height.h = flat;
        const vorrask::Footprint f = vorrask::footprint(m, on_dem);
        const vorrask::Footprint ref = vorrask::footprint(m, at_height);
        ASSERT_EQ(f.lon.size(), ref.lon.size());
        if (!half) {
            EXPECT_EQ(f.off_terrain, 0);
            for (std::size_t i = 0; i < f.lon.size(); ++i) {
                EXPECT_NEAR(f.lon[i], ref.lon[i], 1e-9);
                EXPECT_NEAR(f.lat[i], ref.lat[i], 1e-9);
            }
        } else {
            EXPECT_GT(f.off_terrain, 0);
            EXPECT_LT(f.off_terrain, static_cast<int>(f.lon.size()) - 1);
        }
    }
}

TEST(Footprint, OfARealisticModelAtItsMeanHeight) {
    vorrask::RpcModel m;
    m.rpc = fixtures::realistic_rpc();
    const vorrask::Footprint f = vorrask::footprint(m);
    EXPECT_GT(ring_area(f), 0);
    // Its corners reach just past the offsets' box, which cuts them.
    EXPECT_TRUE(f.clipped);
    EXPECT_LT(off_outline(m, f, m.rpc.HEIGHT_OFF), 1e-6);
    const vorrask::GroundDomain g = vorrask::validity_box(m);
    for (std::size_t i = 0; i < f.lon.size(); ++i) {
        EXPECT_TRUE(f.lon[i] >= g.min_lon - 1e-9 && f.lon[i] <= g.max_lon + 1e-9);
        EXPECT_TRUE(f.lat[i] >= g.min_lat - 1e-9 && f.lat[i] <= g.max_lat + 1e-9);
    }
}

}  // namespace
