/*
 * Screens one RPC record for values the model cannot work with and describes the first problem
 * found as text, with an empty string meaning none. The offsets, scales and correction terms go
 * through a table of ranges first, then the four coefficient blocks, and both use the same range
 * test. The record is only read, and the first failure ends the search, so a record with several
 * bad values reports just one.
 */
#include "vorrask/record_checks.hpp"

#include <charconv>

namespace vorrask {

namespace {

std::string text_of(double v) {
    char buffer[64];
    // This to_chars form writes the shortest digits that read back as the same double, so 0.1
    // gives "0.1". It adds no terminating null, hence the string is bounded by r.ptr.
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    return std::string(buffer, r.ptr);
}

// "" when v lies in [min, max] (and is non-zero where required).
std::string bounded(const char* field, double v, double min, double max, bool nonzero,
                    const char* what) {
    // Written as a test for acceptance so that NaN, which fails every ordered comparison, is
    // reported; infinities fall outside the finite limits. Negative zero compares equal to 0 and
    // is refused where nonzero is set.
    if (v >= min && v <= max && (!nonzero || v != 0)) return "";
    return std::string(field) + " " + text_of(v) + ": expected " + what;
}

}  // namespace

std::string rpc_record_problem(const _rpc_2& r) {
    struct Value {
        const char* field;
        double v;
        double min, max;
        bool nonzero;
        const char* what;
    };
    // Scales may be negative but not zero, because normalisation divides by them. A LAT_SCALE of 0
    // lies within -90 to 90 and is caught only by the nonzero flag.
    const Value header[] = {
        {"LINE_OFF", r.LINE_OFF, -1e8, 1e8, false, "a line offset within +-1e8 pixels"},
        {"SAMP_OFF", r.SAMP_OFF, -1e8, 1e8, false, "a sample offset within +-1e8 pixels"},
        {"LAT_OFF", r.LAT_OFF, -90, 90, false, "a latitude offset from -90 to 90 degrees"},
        {"LONG_OFF", r.LONG_OFF, -180, 360, false, "a longitude offset from -180 to 360 degrees"},
        {"HEIGHT_OFF", r.HEIGHT_OFF, -1e5, 1e5, false, "a height offset within +-1e5 metres"},
        {"LINE_SCALE", r.LINE_SCALE, -1e8, 1e8, true, "a non-zero line scale within +-1e8 pixels"},
        {"SAMP_SCALE", r.SAMP_SCALE, -1e8, 1e8, true, "a non-zero sample scale within +-1e8 pixels"},
        {"LAT_SCALE", r.LAT_SCALE, -90, 90, true, "a non-zero latitude scale within +-90 degrees"},
        {"LONG_SCALE", r.LONG_SCALE, -180, 180, true, "a non-zero longitude scale within +-180 degrees"},
        {"HEIGHT_SCALE", r.HEIGHT_SCALE, -1e5, 1e5, true, "a non-zero height scale within +-1e5 metres"},
        {"CL0", r.CL0, -1e8, 1e8, false, "a line shift within +-1e8 pixels"},
        {"CLS", r.CLS, -100, 100, false, "a correction term within +-100"},
        {"CLL", r.CLL, -100, 100, false, "a correction term within +-100"},
        {"CS0", r.CS0, -1e8, 1e8, false, "a sample shift within +-1e8 pixels"},
        {"CSS", r.CSS, -100, 100, false, "a correction term within +-100"},
        {"CSL", r.CSL, -100, 100, false, "a correction term within +-100"},
    };
    for (const Value& h : header) {
        const std::string problem = bounded(h.field, h.v, h.min, h.max, h.nonzero, h.what);
        if (!problem.empty()) return problem;
    }
    const struct {
        const char* key;
        const double* c;
        bool denominator;
    } blocks[4] = {{"LINE_NUM_COEFF_", r.LINE_NUM_COEFF, false},
                   {"LINE_DEN_COEFF_", r.LINE_DEN_COEFF, true},
                   {"SAMP_NUM_COEFF_", r.SAMP_NUM_COEFF, false},
                   {"SAMP_DEN_COEFF_", r.SAMP_DEN_COEFF, true}};
    for (const auto& b : blocks) {
        bool any = false;
        for (int k = 0; k < 20; ++k) {
            // Names count from 1 while the array counts from 0: a bad c[0] of the first block is
            // reported as LINE_NUM_COEFF_1.
            const std::string field = b.key + std::to_string(k + 1);
            const std::string problem = bounded(field.c_str(), b.c[k], -1e6, 1e6, false, "a coefficient within +-1e6");
            if (!problem.empty()) return problem;
            any = any || b.c[k] != 0;
        }
        // An all-zero denominator would make the ratio divide by zero at every ground point. An
        // all-zero numerator passes, as it merely gives a ratio of 0.
        if (b.denominator && !any)
            return std::string(b.key) + "1..20 all 0: expected a denominator with a non-zero coefficient";
    }
    return "";
}

}  // namespace vorrask
