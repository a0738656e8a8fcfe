// vorrask locate: image points at a known height to ground points.
#include <array>

#include "commands.h"
#include "rpc_pipeline.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask locate RPC [--format NAME] [--height H] [--in FILE] [--precision N]\n"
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
    return run_rpc_pipeline(argv, kHelp, {"sample", "line"},
                            [](const _rpc_2& rpc, double sample, double line, double h) {
                                double lon = 0, lat = 0;
                                CLASS_RFM().SingleRayIntersectionRMF(rpc, sample, line, &lon, &lat, h);
                                return std::array<double, 2>{lon, lat};
                            });
}

}  // namespace vtool
