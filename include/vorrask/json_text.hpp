// JSON text of strings and numbers, as the library's reports and the
// command's GeoJSON outputs write them.
#ifndef VORRASK_JSON_TEXT_HPP
#define VORRASK_JSON_TEXT_HPP

#include <string>

#include "vorrask.h"  // VORRASK_API

namespace vorrask {

// A quoted JSON string: quotes, backslashes and control characters escaped.
VORRASK_API std::string json_string(const std::string& s);

// The shortest text that reads back to the same double (block_number_text);
// JSON has no NaN or infinity, so those are null.
VORRASK_API std::string json_number(double v);

}  // namespace vorrask

#endif
