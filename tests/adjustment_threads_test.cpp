// Both block adjustments give the same bytes (corrections, points, sigmas,
// flags, sigma0) with one thread and with four, on blocks large enough for
// every threaded step to split its work: many points and measurements, and
// images with many views per point, so that the ranges of images reduced by
// different threads meet in the same points.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/threads.hpp"

namespace {

struct Outcome {
    std::vector<_rpc_2> rpc;
    std::vector<POINT_STRUCT> points;
    double sigma0 = 0.0;
    int result = 0;
};

Outcome adjust(const fixtures::Block& block, bool affine, int threads) {
    vorrask::set_thread_count(threads);
    Outcome o{block.rpc, block.points, 0.0, 0};
    CLASS_RFM rfm;
    const int images = static_cast<int>(o.rpc.size());
    const int points = static_cast<int>(o.points.size());
    o.result = affine ? rfm.BlockAdjustmentRMF_Affine(images, o.rpc.data(), points, o.points.data(), &o.sigma0)
                      : rfm.BlockAdjustmentRMF_Shift(images, o.rpc.data(), points, o.points.data(), &o.sigma0);
    vorrask::set_thread_count(0);
    return o;
}

}  // namespace

TEST(BlockAdjustmentThreads, OneAndFourThreadsGiveTheSameBytes) {
    struct Case {
        const char* name;
        int images, points, min_views, max_views;
    } cases[] = {
        {"few images", 3, 500, 2, 3},
        {"20 images, 6 to 8 views", 20, 3000, 6, 8},
        {"64 images, 3 to 5 views", 64, 3000, 3, 5},
    };
    for (const Case& c : cases)
        for (bool affine : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (affine ? " affine" : " shift"));
            fixtures::BlockOptions o;
            o.images = c.images;
            o.points = c.points;
            o.min_images_per_point = c.min_views;
            o.max_images_per_point = c.max_views;
            o.control_every = 15;
            o.noise_px = 0.3;
            o.correction = affine ? fixtures::TrueCorrection::affine : fixtures::TrueCorrection::shift;
            const fixtures::Block block = fixtures::make_block(o);
            const Outcome one = adjust(block, affine, 1);
            const Outcome four = adjust(block, affine, 4);
            ASSERT_EQ(one.result, 1);
            ASSERT_EQ(four.result, 1);
            EXPECT_EQ(std::memcmp(&one.sigma0, &four.sigma0, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(one.rpc.data(), four.rpc.data(), one.rpc.size() * sizeof(_rpc_2)), 0);
            EXPECT_EQ(std::memcmp(one.points.data(), four.points.data(),
                                  one.points.size() * sizeof(POINT_STRUCT)),
                      0);
        }
}
