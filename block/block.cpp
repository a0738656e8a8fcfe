#include "vorrask/block.hpp"

#include <charconv>
#include <cmath>

#include "block/point_rules.h"

namespace vorrask {

const char* kind_name(PointKind kind) {
    switch (kind) {
        case PointKind::Control: return "control";
        case PointKind::Tie: return "tie";
        case PointKind::Check: return "check";
    }
    return "tie";
}

std::string block_number_text(double value) {
    // 309 digits, the point, 17 decimals, the sign.
    char buffer[512];
    char* const last = buffer + sizeof(buffer);
    std::to_chars_result res;
    // The shortest digits that read back to the same double; in plain
    // decimals where coordinates live (an easting of 500000 is not 5e+05),
    // in exponent form for the very small and very large.
    constexpr double kPlainFrom = 1e-4, kPlainTo = 1e15;
    const double magnitude = std::fabs(value);
    if (magnitude == 0 || (magnitude >= kPlainFrom && magnitude < kPlainTo))
        res = std::to_chars(buffer, last, value, std::chars_format::fixed);
    else
        res = std::to_chars(buffer, last, value);
    if (res.ec != std::errc()) return "nan";
    return std::string(buffer, res.ptr);
}

std::string point_problem(const BlockPoint& p) {
    using namespace detail;
    if (!valid_point_id(p.id)) return field_failure("id", p.id, kPointIdExpected);
    if (p.kind != PointKind::Control && p.kind != PointKind::Tie && p.kind != PointKind::Check)
        return field_failure("kind", std::to_string(static_cast<int>(p.kind)), kKindExpected);
    auto check = [](int field, double v) {
        // In memory NaN stands for a value not given, as an empty field does.
        const std::string text = std::isnan(v) ? std::string() : block_number_text(v);
        const std::string expected = field_expectation(field, v);
        return expected.empty() ? expected : field_failure(kPointFieldNames[field], text, expected);
    };
    if (p.has_coords || p.kind != PointKind::Tie) {
        const double coords[3] = {p.lat, p.lon, p.h};
        for (int f = kLat; f <= kH; ++f) {
            // A point without coordinates holds no values to show.
            const double v = p.has_coords ? coords[f - kLat] : NAN;
            const std::string problem = check(f, v);
            if (!problem.empty()) return problem;
        }
    }
    if (p.has_sigmas || p.kind == PointKind::Control) {
        const double sigmas[3] = {p.sigma_lat, p.sigma_lon, p.sigma_h};
        for (int f = kSigmaLat; f <= kSigmaH; ++f) {
            const double v = p.has_sigmas ? sigmas[f - kSigmaLat] : NAN;
            const std::string problem = check(f, v);
            if (!problem.empty()) return problem;
        }
    }
    return {};
}

}  // namespace vorrask
