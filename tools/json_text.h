// JSON text of strings and numbers, for the reports and GeoJSON outputs:
// the library's.
#ifndef VORRASK_TOOLS_JSON_TEXT_H
#define VORRASK_TOOLS_JSON_TEXT_H

#include <vorrask/json_text.hpp>

namespace vtool {

using vorrask::json_number;
using vorrask::json_string;

}  // namespace vtool

#endif
