#include "rpc_pipeline.h"

#include <iostream>

#include "cli.h"
#include "commands.h"
#include "coord_lines.h"
#include "rpc_inputs.h"

namespace vtool {

int run_rpc_pipeline(const Arguments& argv, const char* help,
                     const std::array<const char*, 2>& input_fields, const PointMapping& map) {
    const Args args(argv, {{"in", "height", "precision", kFormatOption}, {}});
    if (args.help()) {
        std::cout << help << kFormatHelp;
        return kExitOk;
    }
    if (args.positional().size() != 1) throw UsageError("expected one RPC file");
    const int precision = precision_option(args);
    const bool has_height = args.has("height");
    const double height = args.get_double("height", 0.0);
    const _rpc_2 rpc = read_rpc_record(args.positional()[0], read_options(args));
    Input in = open_input(args.get("in", ""));
    run_pipeline(in, std::cout, {{input_fields[0], input_fields[1], "height"}, 2}, precision,
                 [&](const std::vector<double>& v) {
                     if (v.size() < 3 && !has_height)
                         throw WorkError(
                             "field 3 (height) is missing: expected a number, or give --height");
                     const std::array<double, 2> out = map(rpc, v[0], v[1], v.size() >= 3 ? v[2] : height);
                     return std::vector<double>{out[0], out[1]};
                 });
    return kExitOk;
}

}  // namespace vtool
