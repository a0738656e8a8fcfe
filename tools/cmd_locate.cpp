// vorrask locate: image points at a known height to ground points.
#include "commands.h"
#include "rpc_pipeline.h"

namespace vtool {

namespace {
// Handed to the pipeline as the first member of its description, not printed here. The options it
// lists are not parsed in this command either, so a new or changed option means editing this text
// and the pipeline together. The limits it quotes are a centre and a half-width widened by a
// tenth: with an offset of 500 and a scale of 500, offset +- 1.1 scale runs from -50 to 1050.
// Points beyond that are described as counted, not as dropped.
const char kHelp[] =
    "usage: vorrask locate RPC [--height H] [--in FILE] [--precision N]\n"
    "                      [--pixel rpc|gdal] [--threads N] [--format NAME]\n"
    "                      [--csv [--columns SAMPLE,LINE[,H]]] [--geojson]\n"
    "       vorrask locate RPC --dem DEM [--geoid-offset N] [options above]\n"
    "\n"
    "Intersects the rays of image points of RPC with the surface of height h\n"
    "(SingleRayIntersectionRMF, with the file's correction). Reads\n"
    "\"sample line [h]\" lines (pixels, metres) from standard input or FILE and\n"
    "writes \"lon lat\" (degrees); anything after the coordinates is passed\n"
    "through, blank and '#' lines are copied. Image points outside the image,\n"
    "or heights outside the RPC's validity volume, by more than a tenth of its\n"
    "half-width (offset +- 1.1 scale), and results that are not finite, are\n"
    "counted on standard error.\n"
    "\n"
    "  --height H      height for lines without a third number\n"
    "  --in FILE       read FILE instead of standard input\n"
    "  --precision N   N decimals (default: the shortest text that reads back\n"
    "                  to the same number)\n"
    "  --pixel rpc     pixel centres at whole numbers, from 0 (default)\n"
    "  --pixel gdal    GDAL's convention: pixel corners (the library's + 0.5)\n"
    "  --threads N     threads (default: VORRASK_THREADS, else the cores other\n"
    "                  work leaves free);\n"
    "                  the output is the same for any N\n"
    "  --quiet         no count of the lines done on standard error (shown only\n"
    "                  on a terminal, for large inputs)\n"
    "  --line-buffered write each line as soon as it is done, for a program that\n"
    "                  waits on every answer (the default when standard input\n"
    "                  is a terminal)\n"
    "  --dem DEM       locate on the terrain: the first point of the DEM (any\n"
    "                  single-band raster GDAL reads) that each ray meets;\n"
    "                  writes \"lon lat h\", nan for points without one (counted\n"
    "                  on standard error); heights are not read. Terrain above\n"
    "                  or below the RPC's height range is searched on the model\n"
    "                  extrapolated there; points found there are counted\n"
    "  --geoid-offset N  add N metres to the DEM's heights instead of a geoid\n"
    "                  conversion (by default heights above a geoid the DEM\n"
    "                  declares are made ellipsoidal through PROJ where it has\n"
    "                  the grid, else taken as given; standard error says which)\n"
    "  --csv           read CSV with a header row and write CSV: the columns\n"
    "                  named (in any case) sample, samp, col or column; line or\n"
    "                  row; h, height, alt, altitude, z or elevation (else\n"
    "                  --height) become \"lon,lat,h\" (h: the height located at),\n"
    "                  the other columns follow as written (RFC 4180: a quoted\n"
    "                  field may hold commas, doubled quotes and line ends)\n"
    "  --columns SAMPLE,LINE[,H]  the header names of the coordinates' columns\n"
    "  --geojson       write a GeoJSON FeatureCollection of Points [lon, lat, h]\n"
    "                  (RFC 7946 order), with --csv the other columns as string\n"
    "                  properties, else the text after the numbers as \"rest\";\n"
    "                  a null geometry where a result is not a number. Written\n"
    "                  once the whole input is read: nothing on a failure\n";
}  // namespace

// Passes the arguments on untouched and returns the pipeline's exit code as its own, so reading,
// threading, output and errors are all settled in run_rpc_pipeline. What makes this command
// "locate" is the description built in the call, and above all its last member, the direction from
// image to ground.
int run_locate(const Arguments& argv) {
    // The members are positional, so their order must follow the declaration of the description
    // type. The two coordinate names stand in the order of the input, sample before line, as in
    // the "sample line [h]" lines of the help. "the ground points" names the output. Swapping the
    // names or the direction would still compile.
    return run_rpc_pipeline(argv, {kHelp, {"sample", "line"}, "the ground points",
                                   RpcDirection::Locate});
}

}  // namespace vtool
