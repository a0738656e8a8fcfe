// The subcommands. Each takes its arguments (without the program and
// subcommand names), prints its help for --help, and returns the exit code;
// it throws UsageError or WorkError for the caller to report.
#ifndef VORRASK_TOOLS_COMMANDS_H
#define VORRASK_TOOLS_COMMANDS_H

#include <string>
#include <vector>

namespace vtool {

using Arguments = std::vector<std::string>;

int run_project(const Arguments& args);
int run_locate(const Arguments& args);
int run_intersect(const Arguments& args);
int run_adjust(const Arguments& args);
int run_convert(const Arguments& args);
int run_simulate(const Arguments& args);
int run_demo(const Arguments& args);
int run_info(const Arguments& args);
int run_export(const Arguments& args);
int run_footprint(const Arguments& args);
int run_match(const Arguments& args);
int run_ortho(const Arguments& args);

}  // namespace vtool

#endif
