/*
 * Appends JSON strings and numbers to a caller's buffer, writing NaN and infinities as null
 * because JSON has no such numbers.
 */
#include "json_text.h"

#include <cmath>

#include "cli.h"

namespace vtool {

void append_json_string(std::string& out, std::string_view s) {
    out += vorrask::json_string(std::string(s));
}

void append_json_number(std::string& out, double v, int precision) {
    if (std::isfinite(v))
        append_number(out, v, precision);
    else
        out += "null";
}

}  // namespace vtool
