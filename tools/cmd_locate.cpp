// vorrask locate: image points at a known height to ground points.
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "coord_lines.h"
#include "rpc_inputs.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask locate RPC [--height H] [--in FILE] [--precision N]\n"
    "\n"
    "Intersects the rays of image points of RPC with the surface of height h\n"
    "(SingleRayIntersectionRMF, with the file's correction). Reads\n"
    "\"sample line [h]\" lines (pixels, metres) from standard input or FILE and\n"
    "writes \"lon lat\" (degrees); anything after the coordinates is passed\n"
    "through, blank and '#' lines are copied.\n"
    "\n"
    "  --height H      height for lines without a third number\n"
    "  --in FILE       read FILE instead of standard input\n"
    "  --precision N   N decimals (default: full double precision)\n";
}  // namespace

int run_locate(const Arguments& argv) {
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
    run_pipeline(in, std::cout, {{"sample", "line", "height"}, 2}, precision,
                 [&](const std::vector<double>& v) {
                     if (v.size() < 3 && !has_height)
                         throw WorkError(
                             "field 3 (height) is missing: expected a number, or give --height");
                     const double h = v.size() >= 3 ? v[2] : height;
                     double lon = 0, lat = 0;
                     rfm.SingleRayIntersectionRMF(rpc, v[0], v[1], &lon, &lat, h);
                     return std::vector<double>{lon, lat};
                 });
    return kExitOk;
}

}  // namespace vtool
