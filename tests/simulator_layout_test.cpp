// Large simulated blocks: each point seen in 3 to 8 images, every image with
// about its measurements, the measurements those of the true models with
// the injected bias and the noise, and the DEM the terrain's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "layout.h"

namespace {

TEST(SimulatorLayout, GridsAndStripsGiveRealCoverage) {
    for (const vorrask_sim::Layout layout : {vorrask_sim::Layout::Grid, vorrask_sim::Layout::Strip}) {
        vorrask_sim::LayoutOptions o;
        o.layout = layout;
        o.images = 40;
        o.measurements_per_image = 60;
        o.control_density = 1;
        o.noise_px = 0;
        o.dem_cell_m = 500;
        const vorrask_sim::Simulation sim = vorrask_sim::simulate_layout(o);
        const char* name = layout == vorrask_sim::Layout::Grid ? "grid" : "strip";
        ASSERT_EQ(sim.images.size(), 40u) << name;
        EXPECT_GE(sim.block.measurements.size(), 40u * 60u) << name;
        std::vector<size_t> per_image(40, 0);
        size_t controls = 0;
        CLASS_RFM rfm;
        for (size_t k = 0; k < sim.block.points.size(); ++k) {
            const vorrask::MeasurementList views = sim.block.measurements_of(k);
            EXPECT_GE(views.size(), 3u) << name;
            EXPECT_LE(views.size(), 8u) << name;
            const vorrask_sim::Geodetic& t = sim.truth.at(sim.block.points[k].id);
            for (const vorrask::BlockMeasurement& m : views) {
                ++per_image[static_cast<size_t>(m.image)];
                // Without noise: the true model's image point with the bias.
                const vorrask_sim::SimulatedImage& im = sim.images[static_cast<size_t>(m.image)];
                double s = 0, l = 0, bs = 0, bl = 0;
                rfm.BackProjectionRMF(im.rpc, &s, &l, t.lon, t.lat, t.h);
                im.injected.apply_as_written(s, l, &bs, &bl);
                EXPECT_NEAR(m.sample, bs, 1e-9) << name;
                EXPECT_NEAR(m.line, bl, 1e-9) << name;
            }
            controls += sim.block.points[k].kind == vorrask::PointKind::Control;
        }
        // Every image measured; the edges of the block see fewer points.
        EXPECT_GT(*std::min_element(per_image.begin(), per_image.end()), 10u) << name;
        EXPECT_NEAR(static_cast<double>(controls), 40.0, 20.0) << name;
        // The DEM's cells hold the terrain: the cell nearest a point within
        // the height change over half a cell.
        const vorrask_sim::TerrainGrid& g = sim.dem;
        ASSERT_GT(g.columns, 0);
        for (size_t k = 0; k < sim.block.points.size(); k += 97) {
            const vorrask_sim::Geodetic& t = sim.truth.at(sim.block.points[k].id);
            const int c = static_cast<int>((t.lon - g.west) / g.cell_deg);
            const int r = static_cast<int>((g.north - t.lat) / g.cell_deg);
            ASSERT_TRUE(c >= 0 && c < g.columns && r >= 0 && r < g.rows) << name;
            EXPECT_NEAR(g.heights[static_cast<size_t>(r) * g.columns + c], t.h, 100) << name;
        }
    }
}

}  // namespace
