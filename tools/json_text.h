// JSON text of strings and numbers, for the reports and GeoJSON outputs:
// the library's.
#ifndef VORRASK_TOOLS_JSON_TEXT_H
#define VORRASK_TOOLS_JSON_TEXT_H

#include <string>
#include <string_view>

#include <vorrask/json_text.hpp>

namespace vtool {

using vorrask::json_number;
using vorrask::json_string;

// The same, appended to out; append_json_number with `precision` decimals
// (see format_number; < 0: full precision).
void append_json_string(std::string& out, std::string_view s);
void append_json_number(std::string& out, double v, int precision);

}  // namespace vtool

#endif
