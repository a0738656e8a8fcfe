// The plain CSV the tool's files use: comma separated, fields trimmed of
// blanks, no quoting.
#ifndef VORRASK_TOOLS_CSV_H
#define VORRASK_TOOLS_CSV_H

#include <string>
#include <vector>

namespace vtool {

std::string trim_blanks(const std::string& s);
std::vector<std::string> split_csv(const std::string& line);

}  // namespace vtool

#endif
