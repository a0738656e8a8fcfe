// The C++ interface's block adjustment: the legacy results, the iterations
// reported as they run, and the corrections' precision against the scatter
// of the estimates over many noise draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/adjustment.hpp"

namespace {

using vorrask::CorrectionModel;

// Builds the noisy three-image, 200-point blocks on which adjust_block is checked. One test runs
// it beside the older member functions on equal copies and follows its per-iteration callback, one
// averages its reported sigmas over many seeds, and one looks at the shift model and a refused
// count. The seed selects the noise draw, so the same seed gives both sides of a comparison the
// same input.
fixtures::Block noisy_block(unsigned seed, fixtures::TrueCorrection correction) {
    fixtures::BlockOptions o;
    o.images = 3;
    o.points = 200;
    o.correction = correction;
    o.noise_px = 0.3;
    o.seed = seed;
    return fixtures::make_block(o);
}

TEST(AdjustWithReport, GivesTheLegacyResultsAndReportsEveryIteration) {
    for (CorrectionModel model : {CorrectionModel::Shift, CorrectionModel::Affine}) {
        const fixtures::Block b = noisy_block(5, fixtures::TrueCorrection::affine);
        // Both interfaces adjust in place, so each gets its own copy of the input.
        std::vector<_rpc_2> rpc_a = b.rpc, rpc_b = b.rpc;
        std::vector<POINT_STRUCT> pts_a = b.points, pts_b = b.points;
        double s_legacy = 0;
        CLASS_RFM rfm;
        const int n = static_cast<int>(b.points.size());
        ASSERT_EQ(model == CorrectionModel::Shift
                      ? rfm.BlockAdjustmentRMF_Shift(3, rpc_a.data(), n, pts_a.data(), &s_legacy)
                      : rfm.BlockAdjustmentRMF_Affine(3, rpc_a.data(), n, pts_a.data(), &s_legacy),
                  1);
        std::vector<vorrask::AdjustIteration> seen;
        vorrask::AdjustOptions options;
        options.model = model;
        // Stores a copy of each report, so that the sequence can be examined after the run.
        options.on_iteration = [&](const vorrask::AdjustIteration& it) { seen.push_back(it); };
        vorrask::AdjustOutcome outcome;
        ASSERT_EQ(vorrask::adjust_block(3, rpc_b.data(), n, pts_b.data(), options, &outcome), 1);

        // Compared as bytes, not within a tolerance: both interfaces have to arrive at identical
        // bits.
        EXPECT_EQ(std::memcmp(rpc_a.data(), rpc_b.data(), sizeof(_rpc_2) * 3), 0);
        EXPECT_EQ(std::memcmp(pts_a.data(), pts_b.data(), sizeof(POINT_STRUCT) * pts_a.size()), 0);
        EXPECT_EQ(outcome.sigma0, s_legacy);
        ASSERT_EQ(seen.size(), 20u);
        for (size_t i = 0; i < seen.size(); ++i) {
            // Iterations are numbered from 1, while the total is repeated in each report.
            EXPECT_EQ(seen[i].iteration, static_cast<int>(i) + 1);
            EXPECT_EQ(seen[i].iterations, 20);
        }
        EXPECT_EQ(seen.back().sigma0, s_legacy);
        // The first iteration moves the corrections; the last changes nothing visible.
        EXPECT_GT(seen.front().largest_change, 1e-3);
        EXPECT_LT(seen.back().largest_change, 1e-6);
    }
}

TEST(AdjustWithReport, CorrectionSigmasMatchTheScatterOverNoiseDraws) {
    // 60 noise draws of one geometry: the standard deviation of each estimated
    // parameter is what the adjustment says its sigma is, to sampling error
    // (about 9 % for 60 draws).
    constexpr int kDraws = 60;
    // Running sums per parameter; the individual estimates need not be kept.
    std::vector<double> sum(6, 0), sum_sq(6, 0), reported(6, 0);
    for (int d = 0; d < kDraws; ++d) {
        fixtures::Block b = noisy_block(100 + d, fixtures::TrueCorrection::affine);
        vorrask::AdjustOptions options;
        options.model = CorrectionModel::Affine;
        vorrask::AdjustOutcome outcome;
        ASSERT_EQ(vorrask::adjust_block(3, b.rpc.data(), static_cast<int>(b.points.size()),
                                        b.points.data(), options, &outcome),
                  1);
        const _rpc_2& r = b.rpc[1];
        // The order has to match the fields of correction_sigma, since both are indexed by f
        // below.
        const double est[6] = {r.CL0, r.CLS, r.CLL, r.CS0, r.CSS, r.CSL};
        for (int f = 0; f < 6; ++f) {
            sum[f] += est[f];
            sum_sq[f] += est[f] * est[f];
            // Dividing while adding leaves the mean reported sigma at the end.
            reported[f] += outcome.correction_sigma[1][f] / kDraws;
        }
    }
    for (int f = 0; f < 6; ++f) {
        const double mean = sum[f] / kDraws;
        // Sample standard deviation from the sums. For estimates 1, 2, 3 it would be (14 - 3 · 4)
        // / 2 = 1.
        const double scatter = std::sqrt((sum_sq[f] - kDraws * mean * mean) / (kDraws - 1));
        // The ratio may be off by 0.35, nearly four times the sampling error, so that chance alone
        // is unlikely to fail one of the six fields.
        EXPECT_NEAR(scatter / reported[f], 1.0, 0.35) << "field " << f;
    }
}

TEST(AdjustWithReport, TheShiftModelHasNoSigmaForTheLinearTerms) {
    fixtures::Block b = noisy_block(9, fixtures::TrueCorrection::shift);
    vorrask::AdjustOptions options;
    options.model = CorrectionModel::Shift;
    vorrask::AdjustOutcome outcome;
    ASSERT_EQ(vorrask::adjust_block(3, b.rpc.data(), static_cast<int>(b.points.size()),
                                    b.points.data(), options, &outcome),
              1);
    ASSERT_EQ(outcome.correction_sigma.size(), 3u);
    // Indices 0 and 3 are the line and sample shifts, the two parameters this model estimates; the
    // other four are not estimated and must report exactly 0.
    for (const auto& s : outcome.correction_sigma) {
        EXPECT_GT(s[0], 0);
        EXPECT_GT(s[3], 0);
        EXPECT_EQ(s[1], 0);
        EXPECT_EQ(s[2], 0);
        EXPECT_EQ(s[4], 0);
        EXPECT_EQ(s[5], 0);
    }
    // Zero images is refused through the return value.
    EXPECT_EQ(vorrask::adjust_block(0, b.rpc.data(), 1, b.points.data(), options, &outcome), 0);
}

}  // namespace
