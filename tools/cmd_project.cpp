// vorrask project: ground points to image points through one RPC file.
#include "commands.h"
#include "rpc_pipeline.h"

namespace vtool {

namespace {
// Adjacent literals join into one string, so each line carries its own \n. The options and
// defaults named here are only text: the arguments go to run_rpc_pipeline unparsed, so a change
// there needs the same change here. By the rule stated below, a latitude offset of 30 with a scale
// of 0.5 gives 30 +- 0.55, so latitudes outside 29.45..30.55 are counted; with --pixel gdal a
// sample of 10 is written as 10.5.
const char kHelp[] =
    "usage: vorrask project RPC [--in FILE] [--height H] [--precision N]\n"
    "                       [--pixel rpc|gdal] [--threads N] [--format NAME]\n"
    "                       [--csv [--columns LON,LAT[,H]]]\n"
    "\n"
    "Projects ground points into the image of RPC (BackProjectionRMF, with the\n"
    "file's correction applied). Reads \"lon lat [h]\" lines (degrees, metres)\n"
    "from standard input or FILE and writes \"sample line\" (pixels); anything\n"
    "after the coordinates is passed through, blank and '#' lines are copied.\n"
    "Points outside the RPC's validity volume by more than a tenth of its\n"
    "half-width (offset +- 1.1 scale), and results that are not finite, are\n"
    "counted on standard error. Latitudes beyond +-90 degrees (a longitude\n"
    "and latitude swapped) are written as nan and counted.\n"
    "\n"
    "  --in FILE       read FILE instead of standard input\n"
    "  --height H      height for lines without a third number\n"
    "  --precision N   N decimals (default: the shortest text that reads back\n"
    "                  to the same number)\n"
    "  --pixel rpc     pixel centres at whole numbers, from 0 (default)\n"
    "  --pixel gdal    GDAL's convention: pixel corners, sample and line + 0.5\n"
    "  --threads N     threads (default: VORRASK_THREADS, else the cores other\n"
    "                  work leaves free);\n"
    "                  the output is the same for any N\n"
    "  --quiet         no count of the lines done on standard error (shown only\n"
    "                  on a terminal, for large inputs)\n"
    "  --line-buffered write each line as soon as it is done, for a program that\n"
    "                  waits on every answer (the default when standard input\n"
    "                  is a terminal)\n"
    "  --csv           read CSV with a header row and write CSV: the columns\n"
    "                  named (in any case) lon, long, lng, longitude or x; lat,\n"
    "                  latitude or y; h, height, alt, altitude, z or elevation\n"
    "                  (else --height) become \"sample,line\", the other columns\n"
    "                  follow as written (RFC 4180: a quoted field may hold\n"
    "                  commas, doubled quotes and line ends)\n"
    "  --columns LON,LAT[,H]  the header names of the coordinates' columns\n";
}  // namespace

// Does no work of its own: the argument list goes on unread, and the exit code, or an exception
// thrown on the way, comes straight back from the shared pipeline.
int run_project(const Arguments& argv) {
    // Longitude stands before latitude, the order of the input lines and of --columns in the help;
    // swapping the two names would make messages blame the wrong number.
    return run_rpc_pipeline(argv, {kHelp, {"longitude", "latitude"}, "the image points",
                                   RpcDirection::Project});
}

}  // namespace vtool
