/*
 * Turns strings and numbers into JSON text: strings quoted and escaped, numbers without a finite
 * value as null.
 */
#include "vorrask/json_text.hpp"

#include <cmath>
#include <cstdio>

#include "vorrask/block.hpp"

namespace vorrask {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Unsigned, since a signed byte of 0x80 or more would be negative and pass for a control
    // character.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_number(double v) { return std::isfinite(v) ? block_number_text(v) : "null"; }

}  // namespace vorrask
