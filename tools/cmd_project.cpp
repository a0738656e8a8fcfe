// vorrask project: ground points to image points through one RPC file.
#include <array>

#include "commands.h"
#include "rpc_pipeline.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask project RPC [--format NAME] [--in FILE] [--height H] [--precision N]\n"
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
    return run_rpc_pipeline(argv, kHelp, {"longitude", "latitude"},
                            [](const _rpc_2& rpc, double lon, double lat, double h) {
                                std::array<double, 2> image{};
                                CLASS_RFM().BackProjectionRMF(rpc, &image[0], &image[1], lon, lat, h);
                                return image;
                            });
}

}  // namespace vtool
