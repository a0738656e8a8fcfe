// JSON text of strings and numbers, for the reports and GeoJSON outputs.
#ifndef VORRASK_TOOLS_JSON_TEXT_H
#define VORRASK_TOOLS_JSON_TEXT_H

#include <string>

namespace vtool {

// A quoted JSON string: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& s);

// Full precision; JSON has no NaN or infinity, so those are null.
std::string json_number(double v);

}  // namespace vtool

#endif
