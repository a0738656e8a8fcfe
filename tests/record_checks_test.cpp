// rpc_record_problem: real records pass, each kind of unusable value is
// named by its field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fixtures/realistic_rpc.h"
#include "rfm/vorrask.h"
#include "vorrask/record_checks.hpp"

namespace {

// Passes RPC records to rpc_record_problem, which gives an empty text for a usable record and
// otherwise a message with the field, its value and what was expected. Records built in code and
// vendor samples, where present, must pass. A good record is then spoiled one field at a time and
// the whole message is compared.
TEST(RecordChecks, RealRecordsPass) {
    for (const _rpc_2& r : {fixtures::realistic_rpc(), fixtures::forward_view(), fixtures::backward_view()})
        EXPECT_EQ(vorrask::rpc_record_problem(r), "");
    // Stays false when no sample is found; the test then counts as skipped, though the built-in
    // records were already checked.
    bool any = false;
    for (const char* name : {"ikonos_tasmania_rpc.txt", "ikonos_montevideo_rpc.txt", "geoeye_paris_rpc.txt",
                             "orbview_rpc.txt"}) {
        const std::string path = fixtures::rpc_sample(name);
        if (path.empty()) continue;
        _rpc_2 r{};
        ASSERT_EQ(CLASS_RFM().ReadRPCParameters(path.c_str(), &r), 1) << name;
        EXPECT_EQ(vorrask::rpc_record_problem(r), "") << name;
        any = true;
    }
    if (!any) GTEST_SKIP() << "vendor RPC samples absent";
}

TEST(RecordChecks, UnusableValuesAreNamedByTheirField) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Several values sit near a limit: 359.5 passes because longitudes may run to 360, while
    // -180.5 and 101 are just outside. A negative line scale is usable, a zero height scale is
    // not.
    const struct {
        double _rpc_2::*field;
        double value;
        const char* problem;  // "" where the value is usable
    } cases[] = {
        {&_rpc_2::LONG_OFF, 359.5, ""},
        {&_rpc_2::LONG_OFF, -180.5, "LONG_OFF -180.5: expected a longitude offset from -180 to 360 degrees"},
        {&_rpc_2::LAT_OFF, nan, "LAT_OFF nan: expected a latitude offset from -90 to 90 degrees"},
        {&_rpc_2::HEIGHT_SCALE, 0, "HEIGHT_SCALE 0: expected a non-zero height scale within +-1e5 metres"},
        {&_rpc_2::LINE_SCALE, -5000, ""},
        {&_rpc_2::SAMP_OFF, 1e308, "SAMP_OFF 1e+308: expected a sample offset within +-1e8 pixels"},
        {&_rpc_2::CS0, -inf, "CS0 -inf: expected a sample shift within +-1e8 pixels"},
        {&_rpc_2::CLL, 101, "CLL 101: expected a correction term within +-100"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps an earlier bad value from being reported instead.
        _rpc_2 r = fixtures::realistic_rpc();
        r.*c.field = c.value;
        EXPECT_EQ(vorrask::rpc_record_problem(r), c.problem);
    }
    _rpc_2 r = fixtures::realistic_rpc();
    // Messages number coefficients from 1, so index 2 appears as COEFF_3.
    r.SAMP_NUM_COEFF[2] = -2e6;
    EXPECT_EQ(vorrask::rpc_record_problem(r), "SAMP_NUM_COEFF_3 -2e+06: expected a coefficient within +-1e6");
    r = fixtures::realistic_rpc();
    // Each zero is within the coefficient range by itself; only a look at the whole array finds
    // this.
    for (double& c : r.LINE_DEN_COEFF) c = 0;
    EXPECT_EQ(vorrask::rpc_record_problem(r),
              "LINE_DEN_COEFF_1..20 all 0: expected a denominator with a non-zero coefficient");
}

}  // namespace
