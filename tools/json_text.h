// JSON text of strings and numbers, for the reports and GeoJSON outputs.
#ifndef VORRASK_TOOLS_JSON_TEXT_H
#define VORRASK_TOOLS_JSON_TEXT_H

#include <string>
#include <string_view>

namespace vtool {

// A quoted JSON string: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& s);
void append_json_string(std::string& out, std::string_view s);

// Full precision; JSON has no NaN or infinity, so those are null.
std::string json_number(double v);
// The same with `precision` decimals (see format_number; < 0: full
// precision), appended to out.
void append_json_number(std::string& out, double v, int precision);

}  // namespace vtool

#endif
