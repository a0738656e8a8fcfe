// vorrask project: ground points to image points through one RPC file.
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "coord_lines.h"
#include "rpc_inputs.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask project RPC [--in FILE] [--height H] [--precision N]\n"
    "\n"
    "Projects ground points into the image of RPC (BackProjectionRMF, with the\n"
    "file's correction applied). Reads \"lon lat [h]\" lines (degrees, metres)\n"
    "from standard input or FILE and writes \"sample line\" (pixels); anything\n"
    "after the coordinates is passed through, blank and '#' lines are copied.\n"
    "\n"
    "  --in FILE       read FILE instead of standard input\n"
    "  --height H      height for lines without a third number\n"
    "  --precision N   N decimals (default: full double precision)\n";
}  // namespace

int run_project(const Arguments& argv) {
    const Args args(argv, {{"in", "height", "precision"}, {}});
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (args.positional().size() != 1) throw UsageError("expected one RPC file");
    const int precision = precision_option(args);
    const bool has_height = args.has("height");
    const double height = args.get_double("height", 0.0);
    const _rpc_2 rpc = read_rpc(args.positional()[0]);
    Input in = open_input(args.get("in", ""));
    CLASS_RFM rfm;
    run_pipeline(in, std::cout, {{"longitude", "latitude", "height"}, 2}, precision,
                 [&](const std::vector<double>& v) {
                     if (v.size() < 3 && !has_height)
                         throw WorkError(
                             "field 3 (height) is missing: expected a number, or give --height");
                     const double h = v.size() >= 3 ? v[2] : height;
                     double sample = 0, line = 0;
                     rfm.BackProjectionRMF(rpc, &sample, &line, v[0], v[1], h);
                     return std::vector<double>{sample, line};
                 });
    return kExitOk;
}

}  // namespace vtool
