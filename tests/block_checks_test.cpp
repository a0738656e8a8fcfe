// The measurement rules on their own: the same refusals, in the same words,
// as the adjustment of the same block gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures/synthetic_block.h"
#include "vorrask/block.hpp"
#include "vorrask/block_checks.hpp"
#include "vorrask/point_record.hpp"

namespace {

vorrask::Block small_block() {
    fixtures::BlockOptions o;
    o.images = 3, o.points = 40;
    return fixtures::library_block(fixtures::make_block(o));
}

// A plain function pointer takes both check_measurements and a lambda without captures. An empty
// result means nothing was thrown; an exception of another type passes through and fails the test.
std::string refusal(void (*call)(const vorrask::Block&), const vorrask::Block& b) {
    try {
        call(b);
    } catch (const vorrask::Error& e) {
        return e.what();
    }
    return "";
}

TEST(BlockChecks, RefuseTheMeasurementsTheAdjustmentRefusesInItsWords) {
    const vorrask::Block good = small_block();
    // The undamaged block must pass first, or the refusals below could come from the fixture
    // itself.
    EXPECT_EQ(refusal(vorrask::check_measurements, good), "");
    struct Case {
        const char* name;
        void (*change)(vorrask::Block&);
        const char* message;
    };
    const Case cases[] = {
        {"a second measurement in one image, on the third point",
         [](vorrask::Block& b) {
             // point_start[2] is the first measurement of the third point. Giving its image to the
             // entry after it makes the two clash, which needs a point with at least two
             // measurements.
             b.measurements[b.point_start[2] + 1].image = b.measurements[b.point_start[2]].image;
         },
         "point 2 (P2): field image \"0\": expected one measurement per point and image (point "
         "\"P2\" has one in image 0 already)"},
        {"a NaN sample", [](vorrask::Block& b) { b.measurements[5].sample = NAN; },
         "field sample is empty: expected a sample in pixels"},
        {"an infinite line", [](vorrask::Block& b) { b.measurements[5].line = INFINITY; },
         "field line \"inf\": expected a line in pixels"},
        {"the missing marker", [](vorrask::Block& b) { b.measurements[5].line = -99999; },
         "field line \"-99999\": expected a measured line (leave the row out instead)"},
        {"beyond a billion pixels", [](vorrask::Block& b) { b.measurements[5].sample = 2e9; },
         "field sample \"2000000000\": expected a sample in pixels"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so the faults do not add up.
        vorrask::Block b = good;
        c.change(b);
        const std::string mine = refusal(vorrask::check_measurements, b);
        // The first check looks for the wording inside the message, the second demands the whole
        // text equal to that of the adjustment. The lambda drops the result of adjust to fit the
        // pointer type.
        EXPECT_NE(mine.find(c.message), std::string::npos) << c.name << ": " << mine;
        EXPECT_EQ(mine, refusal([](const vorrask::Block& x) { vorrask::adjust(x); }, b)) << c.name;
    }
}

TEST(BlockChecks, NameTheFileAndLineOfAPointReadFromOne) {
    vorrask::Block b = small_block();
    b.source = "block.csv";
    // With a source name and a line number the message starts "block.csv:17:" where the cases
    // above say "point 2 (P2):".
    b.points[1].source_line = 17;
    b.measurements[b.point_start[1]].sample = -99999;
    EXPECT_EQ(refusal(vorrask::check_measurements, b),
              "block.csv:17: field sample \"-99999\": expected a measured sample (leave the row "
              "out instead)");
}

}  // namespace
