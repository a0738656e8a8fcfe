#include "json_text.h"

#include <cmath>
#include <cstdio>

#include "cli.h"

namespace vtool {

std::string json_string(const std::string& s) {
    std::string out = "\"";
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

std::string json_number(double v) { return std::isfinite(v) ? format_number(v, -1) : "null"; }

}  // namespace vtool
