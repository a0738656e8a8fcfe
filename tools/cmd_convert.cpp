// vorrask convert: WGS84, UTM and the national grids, like cs2cs.
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "coord_lines.h"
#include "vorrask/coords.hpp"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask convert --from SYS --to SYS [--in FILE] [--precision N]\n"
    "\n"
    "Converts coordinates (Map2Geographic / Geographic2Map). Reads \"x y [z]\"\n"
    "lines from standard input or FILE and writes \"x y z\"; anything after the\n"
    "coordinates is passed through, blank and '#' lines are copied; a missing\n"
    "z is 0. Systems:\n"
    "  wgs84           lon lat h (degrees, metres)\n"
    "  utm:ZONE        easting northing h, ZONE 1..60, negative for south\n"
    "  cn2050-6:ZONE   national grid, datum 2050, 6-degree zones 13..23\n"
    "  cn2050-3:ZONE   national grid, datum 2050, 3-degree zones 24..46\n"
    "  cn2049-6:ZONE   national grid, datum 2049, 6-degree zones 13..23\n"
    "  cn2049-3:ZONE   national grid, datum 2049, 3-degree zones 24..46\n"
    "National eastings carry the zone number in their millions. Map to map\n"
    "goes through wgs84.\n"
    "\n"
    "  --in FILE       read FILE instead of standard input\n"
    "  --precision N   N decimals (default: full double precision)\n";

vorrask::CoordSystem system_option(const Args& args, const char* name) {
    const std::string text = args.get(name);
    try {
        return vorrask::CoordSystem::parse(text);
    } catch (const vorrask::Error& e) {
        throw UsageError(std::string("--") + name + " \"" + text + "\": unknown system, " +
                         e.what());
    }
}
}  // namespace

int run_convert(const Arguments& argv) {
    const Args args(argv, {{"from", "to", "in", "precision"}, {}});
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (!args.positional().empty())
        throw UsageError("unexpected argument \"" + args.positional()[0] + "\"");
    const vorrask::CoordSystem from = system_option(args, "from");
    const vorrask::CoordSystem to = system_option(args, "to");
    const int precision = precision_option(args);
    Input in = open_input(args.get("in", ""));
    const Columns columns = from.kind == vorrask::CoordSystem::Kind::Wgs84
                                ? Columns{{"longitude", "latitude", "height"}, 2}
                                : Columns{{"easting", "northing", "height"}, 2};
    const vorrask::Conversion conversion(from, to);
    run_pipeline(in, std::cout, columns, precision, [&](const std::vector<double>& v) {
        double x = v[0], y = v[1], z = v.size() >= 3 ? v[2] : 0.0;
        conversion.convert(x, y, z, &x, &y, &z);
        return std::vector<double>{x, y, z};
    });
    return kExitOk;
}

}  // namespace vtool
