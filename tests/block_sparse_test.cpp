// The block adjustment on its sparse engine: equal to the dense engine where
// both run, blocks beyond the dense engine's 64 images, priors instead of
// floating, gross errors flagged, and a solution that did not converge
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/sparse_blocks.h"
#include "vorrask/block.hpp"
#include "vorrask/terrain.hpp"

namespace {

vorrask::Block sample_block() {
    // The path is built from the source directory, so the test does not depend on where it is run.
    const std::string dir = std::string(VORRASK_SOURCE_DIR) + "/examples/sample_block/";
    std::ifstream in(dir + "block.csv");
    // The name given here is what messages start with; the test of the refused solution looks for
    // "block.csv:".
    vorrask::Block b = vorrask::read_block(in, "block.csv");
    std::vector<vorrask::RpcModel> models;
    // Models are collected in the order of the file numbers, 0 to 3, and attached to the block
    // together.
    for (int j = 0; j < 4; ++j) models.push_back(vorrask::read_rpc(dir + "image" + std::to_string(j) + ".rpc"));
    vorrask::attach_models(b, models);
    return b;
}

// The largest change a correction difference makes inside the image, pixels.
double edge_difference(const vorrask::ImageCorrection& a, const vorrask::ImageCorrection& b,
                       const _rpc_2& rpc) {
    // Offset plus scale bounds the size of a sample inside the image. With both at 5000 it is
    // 10000, so a difference of 1e-13 in a linear term counts as 1e-9 pixels.
    const double s = std::fabs(rpc.SAMP_OFF) + std::fabs(rpc.SAMP_SCALE);
    const double l = std::fabs(rpc.LINE_OFF) + std::fabs(rpc.LINE_SCALE);
    // Adding absolute values gives an upper bound for the line and for the sample, since terms of
    // opposite sign are not allowed to cancel; the larger bound is returned.
    return std::fmax(std::fabs(a.cl0 - b.cl0) + std::fabs(a.cls - b.cls) * s + std::fabs(a.cll - b.cll) * l,
                     std::fabs(a.cs0 - b.cs0) + std::fabs(a.css - b.css) * s + std::fabs(a.csl - b.csl) * l);
}

TEST(BlockSparseEngine, EqualsTheDenseEngineOnTheSampleBlock) {
    const vorrask::Block block = sample_block();
    for (const vorrask::CorrectionModel model : {vorrask::CorrectionModel::Shift, vorrask::CorrectionModel::Affine}) {
        vorrask::BlockAdjustOptions dense_options, sparse_options;
        dense_options.model = sparse_options.model = model;
        // The sparse engine has to be asked for: with default options this block goes to the dense
        // one. The two fatal checks below make sure that two different engines are compared.
        sparse_options.sparse_engine = true;
        const vorrask::BlockAdjustment dense = vorrask::adjust(block, dense_options);
        const vorrask::BlockAdjustment sparse = vorrask::adjust(block, sparse_options);
        ASSERT_EQ(dense.engine, vorrask::AdjustEngine::Dense);
        ASSERT_EQ(sparse.engine, vorrask::AdjustEngine::Sparse);
        EXPECT_GT(sparse.iterations, 1);
        // The iteration has to settle well below the 1e-9 pixels allowed next, or what is left of
        // it would pass for a difference between the engines.
        EXPECT_LE(sparse.last_correction_change_px, 1e-10);
        for (std::size_t j = 0; j < block.images.size(); ++j)
            EXPECT_LE(edge_difference(dense.images[j].correction, sparse.images[j].correction,
                                      block.images[j].model.rpc), 1e-9) << "image " << j;
        for (std::size_t k = 0; k < block.points.size(); ++k) {
            // Metres give one tolerance for all three axes, which degrees of latitude and
            // longitude and metres of height would not.
            const std::array<double, 3> d = vorrask::ground_offset_metres(
                dense.points[k].lat, dense.points[k].lon, dense.points[k].h, sparse.points[k].lat,
                sparse.points[k].lon, sparse.points[k].h);
            EXPECT_LE(std::hypot(d[0], d[1], d[2]), 1e-6) << block.points[k].id;
            // The tolerance is relative, with a small absolute part for a sigma at or near zero. A
            // sigma of 2 m may differ by about 2e-9 m.
            EXPECT_NEAR(dense.points[k].sigma_h, sparse.points[k].sigma_h,
                        1e-9 * dense.points[k].sigma_h + 1e-12) << block.points[k].id;
        }
        EXPECT_NEAR(dense.sigma0, sparse.sigma0, 1e-9);
    }
}

// A grid block of the sparse fixtures as a block of the block component.
vorrask::Block block_of(const fixtures::SparseBlockData& data) {
    vorrask::Block b;
    b.source = "grid";
    for (std::size_t j = 0; j < data.images.size(); ++j) {
        vorrask::BlockImage im;
        im.index = static_cast<std::int32_t>(j);
        im.model.rpc = data.images[j].rpc;
        b.images.push_back(im);
    }
    // This index runs through the measurements once, across all points, so they must be sorted by
    // point. One that belonged to an earlier point would stop the walk, and it and those after it
    // would be left out.
    std::size_t q = 0;
    for (std::size_t k = 0; k < data.points.size(); ++k) {
        const vorrask::SparsePoint& s = data.points[k];
        vorrask::BlockPoint p;
        p.id = "P" + std::to_string(k);
        p.kind = s.kind;
        p.has_coords = true;
        p.lat = s.lat, p.lon = s.lon, p.h = s.h;
        // Only control points carry sigmas into the block; the other kinds keep has_sigmas as it
        // was constructed.
        if (s.kind == vorrask::PointKind::Control) {
            p.has_sigmas = true;
            p.sigma_lat = s.sigma_lat, p.sigma_lon = s.sigma_lon, p.sigma_h = s.sigma_h;
        }
        std::vector<vorrask::BlockMeasurement> measured;
        for (; q < data.measurements.size() && data.measurements[q].point == static_cast<std::int32_t>(k); ++q)
            measured.push_back({data.measurements[q].sample, data.measurements[q].line, data.measurements[q].image});
        // The block keeps the order given: the images in descending order,
        // which the sparse engine does not take as they come.
        std::reverse(measured.begin(), measured.end());
        // Points are added in the order of the fixture, so index k means the same point in both.
        // The test of the gross errors relies on that.
        b.add_point(p, measured);
    }
    return b;
}

TEST(BlockSparseEngine, BlocksBeyondSixtyFourImagesAdjustWithPriorsInsteadOfControl) {
    fixtures::GridOptions o;
    // Beyond the 64 images of the dense engine, so default options must select the sparse one.
    o.images = 72;
    o.measurements_per_image = 40;
    o.control_every = 0;
    o.correction_scale = 0.0;  // the delivered models are right: the priors' centre is the truth
    const fixtures::SparseBlockData data = fixtures::grid_block(o);
    const vorrask::Block block = block_of(data);
    EXPECT_EQ(vorrask::engine_for(block.images.size(), {}), vorrask::AdjustEngine::Sparse);
    // No control and no priors: refused, as on the dense engine.
    try {
        vorrask::adjust(block);
        // Not fatal, so the part with priors still runs if the refusal is missing.
        ADD_FAILURE() << "a block without a datum was adjusted";
    } catch (const vorrask::Error& e) {
        EXPECT_NE(std::string(e.what()).find("grid: no control points: the block would float"),
                  std::string::npos) << e.what();
    }
    vorrask::BlockAdjustOptions options;
    options.priors = true;  // the defaults: 10 px biases, 1e-4 linear terms
    const vorrask::BlockAdjustment r = vorrask::adjust(block, options);
    EXPECT_EQ(r.engine, vorrask::AdjustEngine::Sparse);
    // The priors fix the datum, so the block counts as anchored even with no control point.
    EXPECT_TRUE(r.anchored);
    EXPECT_EQ(r.control_points, 0u);
    ASSERT_EQ(r.images.size(), 72u);
    for (std::size_t j = 0; j < r.images.size(); ++j) {
        // Entry 0 is the prior of a bias, in pixels, and entry 1 that of a linear term. In
        // correction_sigma below, the two biases cl0 and cs0 sit at entries 0 and 3.
        EXPECT_EQ(r.images[j].prior_sigma[0], 10.0);
        EXPECT_EQ(r.images[j].prior_sigma[1], 1e-4);
        // Within three posterior sigmas of the truth (zero).
        EXPECT_LE(std::fabs(r.images[j].correction.cl0), 3 * r.images[j].correction_sigma[0]) << j;
        EXPECT_LE(std::fabs(r.images[j].correction.cs0), 3 * r.images[j].correction_sigma[3]) << j;
    }
    EXPECT_LT(r.sigma0, 0.5);
}

TEST(BlockSparseEngine, FlagsGrossErrorsInTheBlocksOrder) {
    fixtures::GridOptions o;
    o.images = 9;
    o.measurements_per_image = 120;
    o.gross_fraction = 0.02;
    const fixtures::SparseBlockData data = fixtures::grid_block(o);
    const vorrask::Block block = block_of(data);
    vorrask::BlockAdjustOptions options;
    options.robust = true;
    const vorrask::BlockAdjustment r = vorrask::adjust(block, options);
    // There is one flag per measurement in the order of the block; the loop below indexes by that
    // order, so a wrong size must end the test.
    ASSERT_EQ(r.measurement_flagged.size(), block.measurements.size());
    // The block reversed each point's measurements: the gross errors of the
    // fixture's order are found at the mirrored positions.
    std::size_t found = 0, gross = 0, flagged = 0;
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        const std::size_t a = block.point_start[k], b = block.point_start[k + 1];
        bool point_flagged = false;
        for (std::size_t q = a; q < b; ++q) {
            // Mirrors the position within the point's range. For a = 10 and b = 13, q = 10 maps to
            // 12, 11 to itself and 12 to 10.
            const std::size_t fixture_q = a + (b - 1 - q);
            gross += data.gross[fixture_q];
            found += data.gross[fixture_q] && r.measurement_flagged[q];
            flagged += r.measurement_flagged[q];
            point_flagged = point_flagged || r.measurement_flagged[q];
        }
        // A point is marked exactly when at least one of its own measurements is flagged.
        EXPECT_EQ(r.points[k].gross_error, point_flagged);
    }
    EXPECT_EQ(flagged, r.flagged_measurements);
    // Without a gross error in the data, the next check would compare zero with zero.
    ASSERT_GT(gross, 0u);
    EXPECT_EQ(found, gross);
    // Every gross error must be found, and good measurements may be flagged up to half that
    // number: with 20 gross errors at most 30 flags.
    EXPECT_LE(flagged, gross + gross / 2);
}

TEST(BlockSparseEngine, HeightPriorsComeFromTheDemAtTheStartPositions) {
    const vorrask::Block block = sample_block();
    // A flat DEM over the block at the mean height of its points.
    double h = 0;
    for (const vorrask::BlockPoint& p : block.points) h += p.h / block.points.size();
    // The corner is at longitude -180 and latitude 90 with cells of 120 by 60 degrees, the
    // latitude step being negative. Three cells each way reach 180 and -90.
    const double geotransform[6] = {-180, 120, 0, 90, 0, -60};  // 3 x 3 cells over the globe
    const vorrask::GridDem dem(3, 3, std::vector<double>(9, h), geotransform);
    vorrask::BlockAdjustOptions options;
    // The options hold just the address, so the DEM has to outlive the call to adjust.
    options.height_dem = &dem;
    // One millimetre makes the priors far stronger than the rays, so the heights must end up at
    // the DEM, within the 5 cm checked below.
    options.height_sigma_m = 1e-3;
    const vorrask::BlockAdjustment r = vorrask::adjust(block, options);
    std::size_t held = 0;
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        // Control points keep their own heights and get no prior from the DEM. The count of the
        // others must equal height_priors exactly.
        if (block.points[k].kind == vorrask::PointKind::Control) continue;
        ++held;
        EXPECT_NEAR(r.points[k].h, h, 0.05) << block.points[k].id;
    }
    EXPECT_EQ(r.height_priors, held);
}

TEST(BlockSparseEngine, RefusesASolutionThatDidNotConverge) {
    const vorrask::Block block = sample_block();
    vorrask::BlockAdjustOptions options;
    // The sample block needs more than one iteration, as the comparison of the engines shows, so
    // this limit forces the refusal.
    options.max_iterations = 1;
    try {
        vorrask::adjust(block, options);
        FAIL() << "a solution one iteration long was returned";
    } catch (const vorrask::Error& e) {
        EXPECT_NE(std::string(e.what()).find("block.csv: the adjustment did not converge in 1 "
                                             "iterations"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("nothing was written"), std::string::npos);
    }
}

TEST(BlockFile, ImageIndicesBeyondSixtyFourAreRead) {
    // 2147483647 is the largest 32-bit signed value. The next number must be refused and not wrap
    // round to a negative index.
    const struct {
        const char* index;
        const char* message;  // nullptr: read
    } cases[] = {
        {"4095", nullptr},
        {"2147483647", nullptr},
        {"2147483648", "b.csv:4: field image \"2147483648\": expected an image index from 0 to 2147483647"},
        {"-1", "b.csv:4: field image \"-1\": expected an image index from 0 to 2147483647"},
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string("point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h\n"
                                          "point,T1,tie,,,,,,\n"
                                          "measurement,id,image,sample,line\n"
                                          "measurement,T1,") + c.index + ",1,2\n");
        try {
            const vorrask::Block b = vorrask::read_block(in, "b.csv");
            // Fails when an index that should be refused was read after all.
            EXPECT_EQ(c.message, nullptr) << c.index;
            EXPECT_EQ(std::to_string(b.measurements[0].image), c.index);
        } catch (const vorrask::Error& e) {
            // Fatal, so that an unexpected refusal shows its text and the comparison below does
            // not run against a null message.
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
