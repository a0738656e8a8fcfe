// The image correction value type: its parameter order is the record's, and
// apply() and invert() undo each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rfm/vorrask.h"
#include "vorrask/correction.hpp"

namespace {

using vorrask::ImageCorrection;

// Carries corrections through the record, the flat array and the pixel mapping, and checks what
// comes back. The first test writes six distinct values to a record and compares them by position,
// so a swapped pair shows. The second feeds the output of apply() to invert() and compares two
// ways of evaluating the same mapping. The third takes a correction that has no inverse.
TEST(ImageCorrection, ArrayOrderIsTheRecordsFieldOrder) {
    _rpc_2 r;
    std::memset(&r, 0, sizeof(r));
    const ImageCorrection c{1.5, -2e-5, 3e-5, -4.25, 5e-5, -6e-5};
    c.write_to(r);
    double in_record[6], in_array[6];
    std::memcpy(in_record, &r.CL0, sizeof(in_record));  // CL0..CSL lie one after the other
    c.to_array(in_array);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(in_array[i], in_record[i]) << i;
    const ImageCorrection back = ImageCorrection::from_array(in_array);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof(c)), 0);

    ImageCorrection::clear(r);
    EXPECT_TRUE(ImageCorrection::of(r).is_zero());
    EXPECT_EQ(r.SAMP_DEN_COEFF[19], 0);  // nothing beyond the six fields
}

TEST(ImageCorrection, InvertUndoesApplyAndBothOrdersAgree) {
    const ImageCorrection table[] = {
        {},                                          // identity: exact
        {12.5, 0, 0, -7.25, 0, 0},                   // shift
        {3.0, 2e-4, -1e-4, -5.0, 3e-4, 1.5e-4},      // small affine
        {-40.0, 0.02, 0.03, 25.0, -0.01, 0.04},      // large affine
    };
    for (const ImageCorrection& c : table)
        for (const double s : {0.0, 1234.5, 19999.75})
            for (const double l : {0.0, 8765.25, 19999.5}) {
                double sample, line, s_back, l_back, s_written, l_written;
                c.apply(s, l, &sample, &line);
                c.invert(sample, line, &s_back, &l_back);
                EXPECT_NEAR(s_back, s, 1e-9) << c.cl0 << ' ' << s << ' ' << l;
                EXPECT_NEAR(l_back, l, 1e-9) << c.cl0 << ' ' << s << ' ' << l;
                c.apply_as_written(s, l, &s_written, &l_written);
                // Near 20000 adjacent doubles lie 3.6e-12 apart, so 1e-11 leaves the two
                // evaluation orders about three last places of difference, far less than the round
                // trip is allowed.
                EXPECT_NEAR(s_written, sample, 1e-11);
                EXPECT_NEAR(l_written, line, 1e-11);
                if (c.is_zero()) {
                    EXPECT_EQ(sample, s);
                    EXPECT_EQ(s_back, s);
                    EXPECT_EQ(l_back, l);
                }
            }
}

TEST(ImageCorrection, ASingularCorrectionInvertsToNonFiniteValues) {
    const ImageCorrection c{0, 0, -1, 0, 0, 0};  // every line maps to CL0
    double s, l;
    c.invert(100.0, 200.0, &s, &l);
    EXPECT_FALSE(std::isfinite(s));
    EXPECT_FALSE(std::isfinite(l));
}

}  // namespace
