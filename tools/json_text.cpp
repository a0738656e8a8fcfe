#include "json_text.h"

#include <cmath>
#include <cstdio>

#include "cli.h"

namespace vtool {

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string json_string(const std::string& s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

void append_json_number(std::string& out, double v, int precision) {
    if (std::isfinite(v))
        append_number(out, v, precision);
    else
        out += "null";
}

std::string json_number(double v) {
    std::string out;
    append_json_number(out, v, -1);
    return out;
}

}  // namespace vtool
