// vorrask intersect: points measured in two or more images to ground points.
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>

#include "block_file.h"
#include "cli.h"
#include "image_match.h"
#include "commands.h"
#include "csv.h"
#include "json_text.h"
#include "point_formats.h"
#include "rpc_inputs.h"
#include "standard_output.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask intersect RPC1 RPC2 [RPC...] --points FILE [--precision N]\n"
    "                        [--format NAME] [--csv | --geojson]\n"
    "\n"
    "Intersects the rays of every point of the block file FILE (its measurement\n"
    "rows; point rows are optional and ignored) measured in two or more of the\n"
    "images (SpaceIntersectionRMF). Where FILE has image rows, measurements are\n"
    "matched to the RPC files by file name; otherwise image index i is the i-th\n"
    "RPC file. Writes one line per point id, in the order of first appearance:\n"
    "  id lon lat h sigma_h result\n"
    "(degrees, metres; result 1 for success, 0 where the library refuses or the\n"
    "point has fewer than two measurements, with nan coordinates then).\n"
    "\n"
    "  --points FILE   block file (see the README), \"-\" for standard input\n"
    "  --precision N   N decimals (default: full double precision)\n"
    "  --csv           write CSV: a header \"id,lon,lat,h,sigma_h,result\", then\n"
    "                  a row per point (the block file is read as always)\n"
    "  --geojson       write a GeoJSON FeatureCollection: a Point [lon, lat, h]\n"
    "                  per point (RFC 7946 order; a null geometry where it was\n"
    "                  not intersected), its id, sigma_h and result as\n"
    "                  properties\n";
}  // namespace

int run_intersect(const Arguments& argv) {
    const Args args(argv, {{"points", "precision", kFormatOption}, {kCsvOption, kGeoJsonOption}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    const PointFormat format = point_format_option(args, nullptr);
    const int precision = precision_option(args);
    const std::string points_path = args.get("points");
    std::vector<_rpc_2> rpcs = read_rpcs(args.positional(), 2, read_options(args));
    Input in = open_input(points_path);
    Block block = parse_block(*in.stream, in.name, false);
    match_images(block, args.positional(), in.name);

    std::vector<std::string> order;
    std::map<std::string, std::vector<const BlockMeasurement*>> by_point;
    for (const BlockMeasurement& m : block.measurements) {
        if (m.image >= static_cast<long>(rpcs.size()))
            throw WorkError(in.name + ":" + std::to_string(m.line_no) + ": field image \"" +
                            std::to_string(m.image) + "\": expected an image index below " +
                            std::to_string(rpcs.size()) + " (the number of RPC files)");
        auto& list = by_point[m.point];
        if (list.empty()) order.push_back(m.point);
        list.push_back(&m);
    }

    CLASS_RFM rfm;
    auto num = [&](double v) { return format_number(v, precision); };
    size_t failed = 0;
    const char* const what = "the intersected points";
    // GeoJSON is written whole, once every point is done.
    std::string document = kGeoJsonStart;
    std::string properties;
    if (format.output == PointOutput::Text) std::cout << "# id lon lat h sigma_h result\n";
    if (format.output == PointOutput::Csv) std::cout << "id,lon,lat,h,sigma_h,result\n";
    for (const std::string& id : order) {
        const auto& list = by_point[id];
        std::vector<_rpc_2> images;
        std::vector<double> samples, lines;
        for (const BlockMeasurement* m : list) {
            images.push_back(rpcs[m->image]);
            samples.push_back(m->sample);
            lines.push_back(m->line);
        }
        double lon = NAN, lat = NAN, h = NAN, sigma_h = NAN;
        int result = 0;
        if (images.size() >= 2)
            result = rfm.SpaceIntersectionRMF(static_cast<int>(images.size()), images.data(),
                                              samples.data(), lines.data(), &lon, &lat, &h,
                                              &sigma_h);
        if (!result) ++failed;
        if (format.output == PointOutput::GeoJson) {
            properties.clear();
            append_json_property(properties, "id", id);
            properties += ", \"sigma_h\": ";
            append_json_number(properties, sigma_h, precision);
            properties += ", \"result\": " + std::to_string(result);
            const double point[3] = {lon, lat, h};
            append_geojson_point(document, point, 3, precision, properties);
            continue;
        }
        const char sep = format.output == PointOutput::Csv ? ',' : ' ';
        std::cout << (format.output == PointOutput::Csv ? csv_field(id) : id) << sep << num(lon)
                  << sep << num(lat) << sep << num(h) << sep << num(sigma_h) << sep << result
                  << '\n';
        check_standard_output(what);
    }
    if (format.output == PointOutput::GeoJson) {
        if (!order.empty()) document.erase(std::strlen(kGeoJsonStart), 1);  // the first comma
        document += kGeoJsonEnd;
        std::cout << document;
    }
    finish_standard_output(what);
    if (failed)
        std::cerr << "vorrask: " << failed << " of " << order.size()
                  << " points not intersected (result 0)\n";
    return kExitOk;
}

}  // namespace vtool
