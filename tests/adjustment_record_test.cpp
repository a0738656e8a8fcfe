// The rules of the point record and of the call: gross-error test, missing
// measurements, kinds, untouched fields, refused counts, memory failure and
// degenerate blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "adjustment/initial_pass.h"
#include "adjustment/measured_pairs.h"
#include "fixtures/realistic_rpc.h"
#include "fixtures/synthetic_block.h"
#include "rfm/vorrask.h"
#include "vorrask/point_record.hpp"

// Failure injection for the library's scratch allocations, which all go
// through the non-throwing array form: when armed, the n-th one fails.
namespace {
// Tests which measurements count, how gross errors are flagged, which fields stay untouched and
// what a refused, failed or degenerate call leaves behind. Several tests make a block, copy it,
// change one thing and compare the two runs or the two states byte by byte. The replaced operator
// new[] serves the whole program and counts only while a failure is armed. The memory test
// therefore sets g_allocations to zero, arms g_fail_allocation, runs one adjustment and disarms it
// again, so other tests see ordinary allocation.
int g_fail_allocation = 0;  // 0: never
int g_allocations = 0;
}  // namespace

// Returns null for the n-th allocation only; with g_fail_allocation = 3 the fourth succeeds again.
// Other requests go to the ordinary array form, so the usual delete[] fits them, and its exception
// is turned into null because this form must not throw.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_fail_allocation > 0 && ++g_allocations == g_fail_allocation) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using fixtures::Block;
using fixtures::BlockOptions;

enum class Adjustment { shift, affine };

// Takes counts and pointers separately from a Block, so that tests can pass counts and null
// pointers that a well-formed Block would not give.
int adjust(Adjustment a, int images, _rpc_2* rpc, int points, POINT_STRUCT* p, double* sigma0) {
    CLASS_RFM rfm;
    return a == Adjustment::shift ? rfm.BlockAdjustmentRMF_Shift(images, rpc, points, p, sigma0)
                                  : rfm.BlockAdjustmentRMF_Affine(images, rpc, points, p, sigma0);
}

int adjust(Adjustment a, Block& b, double* sigma0) {
    return adjust(a, static_cast<int>(b.rpc.size()), b.rpc.data(), static_cast<int>(b.points.size()),
                  b.points.data(), sigma0);
}

// Compares sizes first, because the memcmp lengths come from a alone. Bytes are stricter than ==:
// 0.0 and -0.0 differ and reserved fields count, while NaNs with equal bits match.
bool same_bytes(const Block& a, const Block& b) {
    return a.rpc.size() == b.rpc.size() && a.points.size() == b.points.size() &&
           std::memcmp(a.rpc.data(), b.rpc.data(), a.rpc.size() * sizeof(_rpc_2)) == 0 &&
           std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(POINT_STRUCT)) == 0;
}

BlockOptions small_noisy_block() {
    BlockOptions o;
    o.images = 3;
    o.points = 150;
    o.noise_px = 0.4;
    o.seed = 11;
    return o;
}

// The first point measured in all three images of small_noisy_block, so
// that dropping one measurement still leaves it determined.
int point_in_all_three(const Block& b) {
    for (std::size_t k = 1; k < b.points.size(); ++k) {
        const POINT_STRUCT& p = b.points[k];
        if (vorrask::is_tie(p) && vorrask::is_measured(p, 0) && vorrask::is_measured(p, 1) &&
            vorrask::is_measured(p, 2))
            return static_cast<int>(k);
    }
    return -1;
}


}  // namespace

// ---------------------------------------------------------------------------
// Which measurements count.

TEST(PointRecord, OnlyTheExactMarkerInEitherCoordinateMeansNotMeasured) {
    struct Case {
        double sample;
        double line;
        bool measured;
    };
    // The last two values are one millionth away from the marker: the test is for equality,
    // without a tolerance, and a measurement needs both coordinates.
    const Case cases[] = {
        {100.0, 200.0, true},
        {POINT_MISSING, 200.0, false},
        {100.0, POINT_MISSING, false},
        {POINT_MISSING, POINT_MISSING, false},
        {-99999.000001, 200.0, true},
        {100.0, -99998.999999, true},
    };
    for (const Case& c : cases) {
        std::vector<POINT_STRUCT> p(1, vorrask::blank_point());
        p[0].sample[1] = c.sample;
        p[0].line[1] = c.line;
        vorrask::detail::MeasuredPairs pairs;
        ASSERT_TRUE(vorrask::detail::find_measured_pairs(p.data(), 1, 3, pairs));
        EXPECT_EQ(pairs.pair_count, c.measured ? 1u : 0u) << c.sample << " " << c.line;
    }
}

TEST(PointRecord, MeasurementsBeyondTheImageCountAreIgnored) {
    std::vector<POINT_STRUCT> p(2, vorrask::blank_point());
    for (int j = 0; j < 64; ++j) p[0].sample[j] = p[0].line[j] = 10.0 * j;
    p[1].sample[0] = p[1].line[0] = 1.0;
    p[1].sample[2] = p[1].line[2] = 1.0;
    vorrask::detail::MeasuredPairs pairs;
    ASSERT_TRUE(vorrask::detail::find_measured_pairs(p.data(), 2, 3, pairs));
    // Point 0 gives images 0 to 2 although 64 slots are filled, and point 1 gives images 0 and 2:
    // 3 + 2 = 5 pairs, with point 1 starting at 3. Pairs run by point, then by image.
    ASSERT_EQ(pairs.pair_count, 5u);
    EXPECT_EQ(pairs.begin(1), 3u);
    const int images[] = {0, 1, 2, 0, 2};
    for (int q = 0; q < 5; ++q) EXPECT_EQ(pairs.image[q], images[q]);
}

TEST(BlockAdjustmentRecord, MarkerInOneCoordinateDropsTheWholeMeasurement) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block one = fixtures::make_block(small_noisy_block());
        const int k = point_in_all_three(one);
        ASSERT_GE(k, 0);
        Block both = one;
        // Only the sample is marked and the line keeps its value, while the other block loses
        // both. The same rows in the same order must give the same sigma0 to the last bit.
        one.points[k].sample[2] = POINT_MISSING;
        fixtures::remove_measurement(both.points[k], 2);
        double s_one = 0.0, s_both = 0.0;
        ASSERT_EQ(adjust(a, one, &s_one), 1);
        ASSERT_EQ(adjust(a, both, &s_both), 1);
        EXPECT_EQ(s_one, s_both);
        // The records differ only in the line[2] the caller left there.
        one.points[k].line[2] = POINT_MISSING;
        EXPECT_TRUE(same_bytes(one, both));
    }
}

TEST(BlockAdjustmentRecord, NearMarkerValueIsAnOrdinaryMeasurement) {
    Block marked = fixtures::make_block(small_noisy_block());
    const int k = point_in_all_three(marked);
    ASSERT_GE(k, 0);
    Block near = marked;
    marked.points[k].sample[0] = POINT_MISSING;
    // Differs from the other block by one millionth in a single coordinate, so the jump in sigma0
    // comes only from the comparison with the marker.
    near.points[k].sample[0] = -99999.000001;
    double s_marked = 0.0, s_near = 0.0;
    ASSERT_EQ(adjust(Adjustment::shift, marked, &s_marked), 1);
    ASSERT_EQ(adjust(Adjustment::shift, near, &s_near), 1);
    EXPECT_LT(s_marked, 1.0);
    EXPECT_GT(s_near, 100.0);  // a hundred-thousand-pixel misfit in the block
}

TEST(BlockAdjustmentRecord, ElementsBeyondTheImageCountAreIgnored) {
    Block clean = fixtures::make_block(small_noisy_block());
    Block junk = clean;
    for (POINT_STRUCT& p : junk.points)
        for (int j = 3; j < 64; ++j) {
            // A NaN spreads to each sum it enters and never compares equal, so the equalities
            // below show that these slots were not used.
            p.sample[j] = std::numeric_limits<double>::quiet_NaN();
            p.line[j] = 1e300;
        }
    double s_clean = 0.0, s_junk = 0.0;
    ASSERT_EQ(adjust(Adjustment::affine, clean, &s_clean), 1);
    ASSERT_EQ(adjust(Adjustment::affine, junk, &s_junk), 1);
    EXPECT_EQ(s_clean, s_junk);
    for (std::size_t k = 0; k < clean.points.size(); ++k) {
        EXPECT_EQ(clean.points[k].lat, junk.points[k].lat);
        EXPECT_EQ(clean.points[k].sigma_h, junk.points[k].sigma_h);
    }
}

// ---------------------------------------------------------------------------
// Gross-error test of the initial pass.

TEST(InitialPass, FlagsOnlyDistancesMoreThanThirtyPixelsFromTheMean) {
    struct Case {
        const char* name;
        std::vector<double> distances;  // sample misfits of the control points
        std::vector<int> flagged;
    };
    // The limit applies to the distance from the mean misfit. The mean of 2, 3, 4 and 45 is 13.5,
    // so the distances are 11.5, 10.5, 9.5 and 31.5 and only the last is flagged. For 0 and 60
    // both lie exactly 30 from the mean, which is still allowed; for 0 and 60.5 both lie 30.25
    // away. Three times 7 gives distances of zero, since a common offset is a shift and not an
    // error.
    const Case cases[] = {
        {"one far point", {2.0, 3.0, 4.0, 45.0}, {0, 0, 0, 1}},
        {"exactly thirty", {0.0, 60.0}, {0, 0}},
        {"just beyond thirty", {0.0, 60.5}, {1, 1}},
        {"all alike", {7.0, 7.0, 7.0}, {0, 0, 0}},
    };
    CLASS_RFM rfm;
    const _rpc_2 bare = fixtures::realistic_rpc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.distances.size());
        std::vector<POINT_STRUCT> points(n + 1, vorrask::blank_point());
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            POINT_STRUCT& p = points[k];
            p.kind = vorrask::kControlPoint;
            p.lat = 34.2512 + 0.001 * k;
            p.lon = 108.9487 - 0.001 * k;
            p.h = 300.0;
            double s, l;
            rfm.BackProjectionRMF(bare, &s, &l, p.lon, p.lat, p.h);
            p.sample[1] = s + c.distances[k];
            p.line[1] = l;
            // Makes sure that adding the distance did not round. A rounding error could push the
            // exactly-thirty case over the limit.
            ASSERT_EQ(p.sample[1] - s, c.distances[k]);
            sum += c.distances[k];
        }
        // A tie point far off does not take part.
        points[n].kind = vorrask::kTiePoint;
        points[n].sample[1] = points[n].line[1] = 0.0;

        _rpc_2 rpc = bare;
        rpc.CL0 = 40.0;  // ignored: the pass works with the bare model
        rpc.CSS = 0.1;
        std::vector<double> scratch(n + 1);
        const vorrask::detail::MeanMisfit mean =
            vorrask::detail::initial_pass(rfm, rpc, 1, points.data(), n + 1, scratch.data());
        EXPECT_EQ(rpc.CL0, 0.0);
        EXPECT_EQ(rpc.CSS, 0.0);
        EXPECT_EQ(mean.line, 0.0);
        // Flagged points still count in the mean: the 13.5 of the first case includes the 45.
        EXPECT_DOUBLE_EQ(mean.sample, sum / n);
        for (int k = 0; k < n; ++k) EXPECT_EQ(points[k].gross_error, c.flagged[k]) << k;
        EXPECT_EQ(points[n].gross_error, 0);
    }
}

TEST(InitialPass, ImageWithoutControlPointsStartsAtZeroAndFlagsNothing) {
    CLASS_RFM rfm;
    _rpc_2 rpc = fixtures::realistic_rpc();
    std::vector<POINT_STRUCT> points(3, vorrask::blank_point());
    points[0].kind = vorrask::kTiePoint;
    points[0].sample[0] = points[0].line[0] = 1e6;
    points[1].kind = vorrask::kCheckPoint;
    points[1].sample[0] = points[1].line[0] = -1e6;
    points[2].kind = vorrask::kControlPoint;  // a control point, but measured in another image
    points[2].sample[1] = points[2].line[1] = 1e6;
    std::vector<double> scratch(3);
    const vorrask::detail::MeanMisfit mean = vorrask::detail::initial_pass(rfm, rpc, 0, points.data(), 3, scratch.data());
    // No point takes part, so a plain sum over count would be 0 / 0; the result must be zero
    // instead.
    EXPECT_EQ(mean.line, 0.0);
    EXPECT_EQ(mean.sample, 0.0);
    for (const POINT_STRUCT& p : points) EXPECT_EQ(p.gross_error, 0);
}

// Both adjustments flag the same points, flags are never cleared, and a
// flagged point still takes part.
TEST(BlockAdjustmentRecord, GrossErrorFlagsAreTheSameForBothAndNeverCleared) {
    BlockOptions o;
    o.images = 4;
    o.points = 200;
    o.max_images_per_point = 4;
    o.exact = true;
    Block block = fixtures::make_block(o);
    CLASS_RFM rfm;
    const double misfit[] = {2.0, 3.0, 4.0, 45.0};
    std::vector<int> chosen;
    for (std::size_t k = 0; k < block.points.size(); ++k) {
        POINT_STRUCT& p = block.points[k];
        if (!vorrask::is_control(p) || !vorrask::is_measured(p, 0)) continue;
        // The first four control points of image 0 get the misfits 2, 3, 4 and 45, and the others
        // lose their measurement there. The mean is then 13.5 and only the fourth lies more than
        // 30 away. The rest of the exact data must raise no flag.
        if (chosen.size() < 4) {
            double s, l;
            rfm.BackProjectionRMF(block.rpc[0], &s, &l, p.lon, p.lat, p.h);
            p.sample[0] = s + misfit[chosen.size()];
            p.line[0] = l;
            chosen.push_back(static_cast<int>(k));
        } else {
            fixtures::remove_measurement(p, 0);
        }
    }
    ASSERT_EQ(chosen.size(), 4u);
    // A flag set by the caller on a tie point stays.
    int tie = 1;
    while (!vorrask::is_tie(block.points[tie])) ++tie;
    block.points[tie].gross_error = 1;

    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        // A new copy for each adjustment, because flags left by the first would stay set and hide
        // what the second does.
        Block b = block;
        double sigma0 = 0.0;
        ASSERT_EQ(adjust(a, b, &sigma0), 1);
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            const int expected = (static_cast<int>(k) == chosen[3] || static_cast<int>(k) == tie) ? 1 : 0;
            EXPECT_EQ(b.points[k].gross_error, expected) << k;
        }
        // The flagged point keeps its weight: its misfit raises sigma0.
        EXPECT_GT(sigma0, 1.0);
    }
}

// ---------------------------------------------------------------------------
// Fields the adjustments never touch.

TEST(BlockAdjustmentRecord, ReservedBytesAreLeftAsTheCallerHadThem) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block b = fixtures::make_block(small_noisy_block());
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            POINT_STRUCT& p = b.points[k];
            std::memset(p.reserved1, 0xA5, sizeof(p.reserved1));
            // The pattern changes with the point index, so records that were swapped or copied
            // over each other would show as well.
            std::memset(p.reserved2, static_cast<int>(k & 0xFF), sizeof(p.reserved2));
            std::memset(p.reserved3, 0x5A, sizeof(p.reserved3));
        }
        for (_rpc_2& r : b.rpc) {
            for (double& v : r.RESERVED_1) v = 1.25;
            for (double& v : r.RESERVED_2) v = -7.5;
        }
        const Block before = b;
        double sigma0 = 0.0;
        ASSERT_EQ(adjust(a, b, &sigma0), 1);
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            const POINT_STRUCT& p = b.points[k];
            const POINT_STRUCT& q = before.points[k];
            EXPECT_EQ(0, std::memcmp(p.reserved1, q.reserved1, sizeof(p.reserved1)));
            EXPECT_EQ(0, std::memcmp(p.reserved2, q.reserved2, sizeof(p.reserved2)));
            EXPECT_EQ(0, std::memcmp(p.reserved3, q.reserved3, sizeof(p.reserved3)));
            EXPECT_EQ(p.kind, q.kind);
            EXPECT_EQ(0, std::memcmp(p.sample, q.sample, sizeof(p.sample)));
            EXPECT_EQ(0, std::memcmp(p.line, q.line, sizeof(p.line)));
        }
        for (std::size_t j = 0; j < b.rpc.size(); ++j) {
            // Everything up to the correction parameters is as it was.
            EXPECT_EQ(0, std::memcmp(&b.rpc[j], &before.rpc[j], offsetof(_rpc_2, CL0)));
        }
    }
}

// ---------------------------------------------------------------------------
// Refused calls leave everything as it was.

TEST(BlockAdjustmentRecord, CountsOutOfRangeAreRefusedWithNothingTouched) {
    struct Case {
        int images;
        int points;
    };
    // 65 is one more than the 64 measurement slots of a point record. Zero and negative counts are
    // tried for images and for points.
    const Case cases[] = {{0, 10}, {-1, 10}, {65, 10}, {1000, 10}, {3, 0}, {3, -4}, {0, 0}};
    Block block = fixtures::make_block(small_noisy_block());
    // Room for 65 records so that no refused count could read out of bounds.
    while (block.rpc.size() < 1000) block.rpc.push_back(block.rpc[0]);
    // Not zero, so that a refused call that had already cleared the corrections would be noticed.
    block.rpc[0].CL0 = 3.0;
    for (Adjustment a : {Adjustment::shift, Adjustment::affine})
        for (const Case& c : cases) {
            Block b = block;
            double sigma0 = 42.0;
            EXPECT_EQ(adjust(a, c.images, b.rpc.data(), c.points, b.points.data(), &sigma0), 0)
                << c.images << " " << c.points;
            EXPECT_EQ(sigma0, 42.0);
            EXPECT_TRUE(same_bytes(b, block));
        }
}

TEST(BlockAdjustmentRecord, NullArgumentsAreRefused) {
    Block b = fixtures::make_block(small_noisy_block());
    const Block before = b;
    double sigma0 = 42.0;
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        // Each pointer is null in turn while the other arguments are valid. One block serves for
        // the whole loop, since refused calls must not change it.
        EXPECT_EQ(adjust(a, 3, nullptr, 150, b.points.data(), &sigma0), 0);
        EXPECT_EQ(adjust(a, 3, b.rpc.data(), 150, nullptr, &sigma0), 0);
        EXPECT_EQ(adjust(a, 3, b.rpc.data(), 150, b.points.data(), nullptr), 0);
    }
    EXPECT_EQ(sigma0, 42.0);
    EXPECT_TRUE(same_bytes(b, before));
}

TEST(BlockAdjustmentRecord, MemoryFailureReturnsZeroWithTheRecordsAsOnEntry) {
    for (Adjustment a : {Adjustment::shift, Adjustment::affine}) {
        Block block = fixtures::make_block(small_noisy_block());
        block.rpc[1].CSL = 1e-4;  // the initial pass would zero it
        int failing = 1;
        // Fails the first allocation, then the second, and so on, until a run makes fewer
        // allocations than the number armed. If an adjustment makes five, failing runs from 1 to 5
        // with result 0, and the sixth pass completes with 1 and ends the loop.
        for (;; ++failing) {
            Block b = block;
            double sigma0 = 42.0;
            g_allocations = 0;
            g_fail_allocation = failing;
            const int result = adjust(a, b, &sigma0);
            const bool hit = g_allocations >= failing;
            // Disarmed before the checks, so that allocations outside the adjustment are neither
            // counted nor failed.
            g_fail_allocation = 0;
            if (!hit) {
                EXPECT_EQ(result, 1);
                break;
            }
            EXPECT_EQ(result, 0) << "allocation " << failing;
            EXPECT_EQ(sigma0, 42.0);
            EXPECT_TRUE(same_bytes(b, block)) << "allocation " << failing;
            ASSERT_LT(failing, 100);
        }
        // failing ends one above the number of allocations, so 3 already means that two were made
        // to fail.
        EXPECT_GT(failing, 2);  // several allocations were made to fail
    }
}

// ---------------------------------------------------------------------------
// Degenerate blocks give unusable numbers, never a crash.

TEST(BlockAdjustmentRecord, DegenerateBlocksCompleteWithNonFiniteResults) {
    struct Case {
        const char* name;
        void (*spoil)(Block&);
        bool sigma0_finite;
    };
    // A zero sigma gives the height row of the control point an infinite weight, since weights go
    // with 1 / sigma squared.
    const Case cases[] = {
        {"zero control sigma", [](Block& b) { b.points[0].sigma_h = 0.0; }, false},
        {"image without points",
         [](Block& b) {
             // Without rows for image 2 nothing determines its parameters, and its part of the
             // normal equations is zero.
             for (POINT_STRUCT& p : b.points) fixtures::remove_measurement(p, 2);
         },
         false},
        {"tie point seen once",
         [](Block& b) {
             // Leaves one measurement, in image 0, and so two rows for three coordinates. The
             // pixel values are set in case the point was not measured there before.
             for (int j = 1; j < 3; ++j) fixtures::remove_measurement(b.points[1], j);
             b.points[1].sample[0] = b.points[1].line[0] = 5000.0;
         },
         true},
    };
    for (Adjustment a : {Adjustment::shift, Adjustment::affine})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Block b = fixtures::make_block(small_noisy_block());
            c.spoil(b);
            double sigma0 = 0.0;
            // The return code is 1 even when the numbers are unusable, so a caller has to test
            // sigma0 itself.
            EXPECT_EQ(adjust(a, b, &sigma0), 1);
            // A case marked finite asserts nothing about sigma0; only the return code is checked.
            if (!c.sigma0_finite) {
                EXPECT_FALSE(std::isfinite(sigma0));
            }
        }
}
