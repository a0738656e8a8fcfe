// vorrask convert: WGS84, UTM and the national grids, like cs2cs.
#include <cmath>
#include <iostream>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "coord_lines.h"
#include "point_formats.h"
#include "text_pipeline.h"
#include "thread_option.h"
#include "vorrask/coords.hpp"

namespace vtool {

namespace {
// Parses the options into a PipelineSpec and hands it to run_text_pipeline, which gets its
// arithmetic back through spec.map, a lambda that converts one batch of points at a time. The
// lambda writes coordinates into the output arrays and returns counts of points that failed or lie
// far from a central meridian. Those counts come back as totals once the input is done and decide
// which warnings go to standard error. The warnings leave the exit status at kExitOk, so a caller
// that cares about failed points has to look at the text.
const char kHelp[] =
    "usage: vorrask convert --from SYS --to SYS [--in FILE] [--precision N]\n"
    "                       [--threads N] [--csv [--columns X,Y[,Z]]] [--geojson]\n"
    "\n"
    "Converts coordinates (the bits of Map2Geographic / Geographic2Map).\n"
    "Reads \"x y [z]\" lines from standard input or FILE and writes \"x y z\";\n"
    "anything after the\n"
    "coordinates is passed through, blank and '#' lines are copied; a missing\n"
    "z is 0. Systems:\n"
    "  wgs84           lon lat h (degrees, metres)\n"
    "  utm:ZONE        easting northing h, ZONE 1..60, negative for south\n"
    "  cn2050-6:ZONE   national grid, datum 2050, 6-degree zones 13..23\n"
    "  cn2050-3:ZONE   national grid, datum 2050, 3-degree zones 24..46\n"
    "  cn2049-6:ZONE   national grid, datum 2049, 6-degree zones 13..23\n"
    "  cn2049-3:ZONE   national grid, datum 2049, 3-degree zones 24..46\n"
    "  EPSG:4326, EPSG:4979 for wgs84; EPSG:326ZZ, EPSG:327ZZ for utm:ZZ, utm:-ZZ\n"
    "                  (the national grids have no EPSG code with the same datum\n"
    "                  shift)\n"    "  Axis order: x before y always, so EPSG:4326 is lon lat here (GIS order,\n"
    "  as GDAL and rasterio use it); cs2cs reads EPSG:4326 as lat lon (the EPSG\n"
    "  order): swap the columns for it, or run cs2cs -r on lon lat lines.\n"
    "National eastings carry the zone number in their millions. Map to map\n"
    "goes through wgs84.\n"
    "\n"
    "  --in FILE       read FILE instead of standard input\n"
    "  --precision N   N decimals (default: the shortest text that reads back\n"
    "                  to the same number)\n"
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
    "                  latitude or y (from wgs84), easting, east, e or x;\n"
    "                  northing, north, n or y (from a map system); h, height,\n"
    "                  alt, altitude, z or elevation (else 0) become\n"
    "                  \"lon,lat,h\" (to wgs84) or \"easting,northing,h\", the\n"
    "                  other columns follow as written (RFC 4180: a quoted field\n"
    "                  may hold commas, doubled quotes and line ends)\n"
    "  --columns X,Y[,Z]  the header names of the coordinates' columns\n"
    "  --geojson       (--to wgs84) write a GeoJSON FeatureCollection of Points\n"
    "                  [lon, lat, h] (RFC 7946 order), with --csv the other\n"
    "                  columns as string properties, else the text after the\n"
    "                  numbers as \"rest\"; a null geometry where a point has no\n"
    "                  result. Written once the whole input is read: nothing on\n"
    "                  a failure\n"
    "Points that cannot be converted are written as nan and counted on\n"
    "standard error: among them latitudes beyond +-90 degrees, eastings beyond\n"
    "the projection's reach (the equator 90 degrees from the central meridian)\n"
    "and northings beyond the pole. Counted too are points converted farther\n"
    "from a zone's central meridian than the series keeps within a millimetre\n"
    "of the exact projection: 3 degrees for a system read (the inverse), 4.2\n"
    "for a system written (the forward).\n";

// Longitude difference beyond the span where the series is accurate; never
// for wgs84 (a NaN meridian).
bool far_from_meridian(double lon, double meridian, double span) {
    // A NaN on either side would make the comparison below false anyway; returning here says so
    // openly and keeps an infinite longitude out of std::remainder, where it is a domain error.
    if (!std::isfinite(lon) || std::isnan(meridian)) return false;
    // The remainder folds the difference into -180..180, so zones beside the antimeridian work:
    // longitude -179 against meridian 177 is -356 as a plain difference and 4 after folding, which
    // is beyond a span of 3 but within one of 4.2.
    const double d = std::remainder(lon - meridian, 360.0);
    return std::fabs(d) > span;
}

// Turns a parse failure into a UsageError that names the option and repeats the text given, so
// that a bad --from can be told from a bad --to. The lookup stays outside the try block: an error
// raised by args.get itself passes through unchanged.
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

// Settles the options and opens the input before any point is converted. The lambda stored in spec
// captures this function's locals by reference, so spec must not outlive the call;
// run_text_pipeline is therefore run to its end here, before the totals are read.
int run_convert(const Arguments& argv) {
    const Args args(argv, {{"from", "to", "in", "precision", "threads", kColumnsOption},
                           {"quiet", "line-buffered", kCsvOption, kGeoJsonOption}});
    // Help is answered before --from and --to are looked up, so "convert --help" works without
    // them.
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (!args.positional().empty())
        throw UsageError("unexpected argument \"" + args.positional()[0] + "\"");
    const vorrask::CoordSystem from = system_option(args, "from");
    const vorrask::CoordSystem to = system_option(args, "to");
    const bool geographic_out = to.kind == vorrask::CoordSystem::Kind::Wgs84;
    // The second argument is null when the target is wgs84; for a map system it carries the reason
    // why GeoJSON does not fit, as the text for the user.
    const PointFormat format = point_format_option(
        args, geographic_out ? nullptr
                             : "GeoJSON coordinates are longitude and latitude on WGS84: give "
                               "--to wgs84");
    const int precision = precision_option(args);
    Input in = open_input(args.get("in", ""));
    // The input columns are named after the source system, while output_names below follows the
    // target, so a conversion from wgs84 to UTM reads longitude and latitude and writes easting
    // and northing.
    const Columns columns = from.kind == vorrask::CoordSystem::Kind::Wgs84
                                ? Columns{{"longitude", "latitude", "height"}, 2}
                                : Columns{{"easting", "northing", "height"}, 2};
    const int threads = thread_option(args);
    const vorrask::Conversion conversion(from, to);
    PipelineSpec spec;
    spec.columns = columns;
    spec.third_has_default = true;  // a missing z is 0
    // Must agree with the lambda below, which fills out[0], out[1] and out[2].
    spec.outputs = 3;
    spec.format = format;
    spec.output_names = geographic_out ? std::vector<std::string>{"lon", "lat", "h"}
                                       : std::vector<std::string>{"easting", "northing", "h"};
    spec.precision = precision;
    spec.threads = threads;
    spec.output_name = "the converted points";
    // Needs the opened input, because the default depends on what is being read and not just on
    // the flag.
    spec.line_buffered = line_buffering(args.has("line-buffered"), in);
    spec.progress = progress_name("convert", args.has("quiet"));
    // Points far from a map system's central meridian, where the series is
    // no longer exact to the millimetre: a source map system is read by the
    // inverse series, a target one written by the forward, each with its
    // own span; the longitude is the input's when it is geographic, else
    // the source's through wgs84.
    const double source_meridian = from.central_meridian();
    const double target_meridian = to.central_meridian();
    const bool geographic_in = from.kind == vorrask::CoordSystem::Kind::Wgs84;
    // Supplies the longitude for the span test when the source is a map system. With a wgs84
    // source x already is the longitude and this conversion is not called.
    const vorrask::Conversion to_wgs84(from, vorrask::CoordSystem::wgs84());
    // Handles one batch of n points. The status array and the counts belong to the call and the
    // captured objects are const, so batches do not write to anything in common; keep it that way,
    // since the spec also carries a thread count.
    spec.map = [&](std::size_t n, const double* x, const double* y, const double* z,
                   double* const* out) {
        std::vector<int> status(n);
        conversion.convert(n, x, y, z, out[0], out[1], out[2], status.data());
        MappedCounts counts;
        // Each comparison adds 0 or 1, so this is the number of points in the batch with status
        // kOutOfRange.
        for (std::size_t i = 0; i < n; ++i) counts.impossible += status[i] == vorrask::kOutOfRange;
        // With wgs84 on both sides there is no meridian to measure from, and the second pass over
        // the batch would count nothing.
        if (std::isnan(source_meridian) && std::isnan(target_meridian)) return counts;
        for (std::size_t i = 0; i < n; ++i) {
            // A point already counted as impossible is left out of the span count, so the two
            // warnings never name the same point.
            if (status[i] == vorrask::kOutOfRange) continue;
            // x is the right longitude for geographic input; for a map system it is an easting and
            // is overwritten by the call on the next line.
            double lon = x[i], lat = 0, h = 0;
            // Any result but 1 means there is no usable longitude for the point, so it is skipped
            // and not measured from an easting.
            if (!geographic_in && to_wgs84.convert(x[i], y[i], z[i], &lon, &lat, &h) != 1) continue;
            // The || counts a point once even when it is beyond both spans. From UTM 31 (meridian
            // 3) to UTM 32 (meridian 9), longitude 7 is 4 degrees from the source, beyond 3, and
            // counts; longitude 5.5 is 2.5 from the source and 3.5 from the target, within 3 and
            // 4.2, and does not.
            counts.outside +=
                far_from_meridian(lon, source_meridian,
                                  vorrask::CoordSystem::kAccurateInverseSpanDegrees) ||
                far_from_meridian(lon, target_meridian,
                                  vorrask::CoordSystem::kAccurateForwardSpanDegrees);
        }
        return counts;
    };
    const PipelineTotals totals = run_text_pipeline(in, spec);
    if (totals.outside > 0)
        std::cerr << "vorrask: warning: " << totals.outside << " of " << totals.points
                  << " points lie beyond the span where the Transverse Mercator series keeps "
                     "within a millimetre of the exact projection ("
                  << vorrask::CoordSystem::kAccurateInverseSpanDegrees
                  << " degrees from the central meridian of a system read, "
                  << vorrask::CoordSystem::kAccurateForwardSpanDegrees
                  << " of one written): up to 13 mm off at 5 degrees, 5 cm at 6\n";
    // The wording follows the source system, since an impossible point is a bad latitude in wgs84
    // input but a bad easting or northing in map input.
    warn_impossible(totals, geographic_in
                                ? std::string("points ") + kImpossibleLatitudes
                                : "points lie beyond the reach of " + from.name() +
                                      " (an easting beyond the projection's, or a northing "
                                      "beyond the pole)");
    // Impossible points were reported just above, so they are subtracted: 10 points without a
    // finite result, 7 of them impossible, are reported here as 3. The comparison also keeps the
    // difference from going below zero.
    if (totals.not_finite > totals.impossible)
        std::cerr << "vorrask: warning: " << totals.not_finite - totals.impossible << " of "
                  << totals.points
                  << " points have no finite result in " << to.name() << " (written as "
                  << totals.not_finite_written << ")\n";
    return kExitOk;
}

}  // namespace vtool
