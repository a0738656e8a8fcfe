/*
 * Checks the ids, numeric fields and measurements of points and words the message for a value that
 * fails. A table holds each numeric field's range, floor and wording, and the checks that return
 * text return an empty string for a sound value. The parsers turn text into numbers without
 * judging ranges, and write *value only on success.
 */
#include "block/point_rules.h"

#include <charconv>
#include <cmath>

namespace vorrask::detail {

const char* const kPointFieldNames[kPointFields] = {"point", "id", "kind", "lat", "lon",
                                                    "h", "sigma_lat", "sigma_lon", "sigma_h"};

namespace {

struct Rule {
    double min, max;
    // Smallest a priori standard deviations: the weights (10 / sigma)^2 and
    // (100 / sigma)^2 of smaller ones overflow to infinity. 0: no floor.
    double floor;
    const char* expected;
};

constexpr const char kDegrees[] = "a positive standard deviation in degrees";
constexpr const char kMetres[] = "a positive standard deviation in metres";

// Rows follow PointField. The first three fields are not numeric, so their expected text is null
// and must not be asked for.
const Rule kRules[kPointFields] = {
    {}, {}, {},
    {-90, 90, 0, "a latitude in degrees (-90 to 90)"},
    {-180, 360, 0, "a longitude in degrees (-180 to 360)"},
    {-1e6, 1e7, 0, "a height in metres"},
    {0, 180, 1e-12, kDegrees},
    {0, 360, 1e-12, kDegrees},
    {0, 1e7, 1e-6, kMetres},
};

}  // namespace

bool valid_point_id(std::string_view id) {
    return !id.empty() && id.find_first_of(" \t") == std::string_view::npos;
}

const char* field_expected(int field) { return kRules[field].expected; }

std::string field_expectation(int field, double v) {
    const Rule& r = kRules[field];
    // Negated so that NaN, for which both comparisons are false, fails too.
    if (!(v >= r.min && v <= r.max)) return r.expected;
    if (r.floor == 0) return {};
    // Zero lies within the range of a standard deviation but is no usable one; coordinates, where
    // zero is fine, have returned above.
    if (!(v > 0)) return r.expected;
    if (v < r.floor)
        return std::string(r.expected) + " of at least " + block_number_text(r.floor) +
               " (smaller ones overflow the weights)";
    return {};
}

std::string measurement_problem(const BlockMeasurement& m) {
    // NaN becomes empty text, which field_failure words as "is empty".
    auto text = [](double v) { return std::isnan(v) ? std::string() : block_number_text(v); };
    if (!(std::fabs(m.sample) <= kMaxPixel)) return field_failure("sample", text(m.sample), kSampleExpected);
    if (!(std::fabs(m.line) <= kMaxPixel)) return field_failure("line", text(m.line), kLineExpected);
    if (m.sample == kMissingMarker) return field_failure("sample", text(m.sample), kSampleMarker);
    if (m.line == kMissingMarker) return field_failure("line", text(m.line), kLineMarker);
    return {};
}

bool parse_block_number(std::string_view text, double* value) {
    if (text.empty()) return false;
    // from_chars rejects a leading '+', which people do write.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    // Refuses a lone '+', and "+-5", which would otherwise be read as -5.
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    double v = 0;
    const auto res = std::from_chars(first, last, v);
    // Text left over, as in "12m", fails, and so do overflow and the words inf and nan, which
    // from_chars accepts.
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool parse_block_index(std::string_view text, long* value) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    if (first == last || (*first == '-' && text[0] == '+')) return false;
    long v = 0;
    const auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last) return false;
    *value = v;
    return true;
}

std::string field_failure(const char* name, const std::string& text, const std::string& expected) {
    return std::string("field ") + name + (text.empty() ? " is empty" : " \"" + text + "\"") +
           ": expected " + expected;
}

}  // namespace vorrask::detail
