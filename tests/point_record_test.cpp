// The blank point record: no measurement in any of its slots, every other
// byte zero.
#include <gtest/gtest.h>

#include <cstring>

#include "vorrask/point_record.hpp"

namespace {

TEST(PointRecord, BlankRecordHasNoMeasurementAndNothingElse) {
    const POINT_STRUCT p = vorrask::blank_point();
    for (int j = 0; j < vorrask::kMaxBlockImages; ++j) {
        EXPECT_FALSE(vorrask::is_measured(p, j)) << j;
        EXPECT_EQ(p.sample[j], POINT_MISSING) << j;
        EXPECT_EQ(p.line[j], POINT_MISSING) << j;
    }
    POINT_STRUCT zero;
    std::memset(&zero, 0, sizeof(zero));
    POINT_STRUCT rest = p;
    std::memset(rest.sample, 0, sizeof(rest.sample));
    std::memset(rest.line, 0, sizeof(rest.line));
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(vorrask::is_control(p));
}

}  // namespace
