// vorrask footprint: the ground each image covers, as GeoJSON.
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <vorrask/footprint.hpp>

#include "cli.h"
#include "commands.h"
#include "dem_locate.h"
#include "json_text.h"
#include "rpc_inputs.h"
#include "standard_output.h"

namespace vtool {

namespace {

// Builds one GeoJSON Feature per input and prints them together as a FeatureCollection.
// run_footprint reads each model, opens the terrain for it if --dem is given, has
// vorrask::footprint compute the outline, and lets feature() turn that into text. The features are
// held in memory until the loop has ended, so an input that fails leaves standard output empty.
// Warnings about outline points off the terrain go to standard error as each input is done.
const char kHelp[] =
    "usage: vorrask footprint IMAGE_OR_RPC... [--height H | --dem DEM [--geoid-offset N]]\n"
    "                         [--intervals N] [--format NAME] > footprints.geojson\n"
    "\n"
    "Writes a GeoJSON FeatureCollection on standard output, one Feature per\n"
    "input in order: a Polygon of the ground the image covers, and the\n"
    "properties \"file\" (the input as named), \"height\" (metres) or \"dem\",\n"
    "\"clipped\" and, with --dem, \"off_terrain\". The polygon is the outline of\n"
    "the image box (the image domain the file declares, else the RPC's offsets\n"
    "plus and minus its scales), N steps per side, located on the ground and cut\n"
    "to the model's ground validity box (\"clipped\": true where the box cut\n"
    "it); its ring is closed and anticlockwise, [longitude, latitude] in degrees\n"
    "(WGS84), as RFC 7946 asks. Nothing is written unless every input succeeds.\n"
    "\n"
    "  --height H        ground height in metres above the ellipsoid (default:\n"
    "                    each model's HEIGHT_OFF); refused outside the model's\n"
    "                    heights\n"
    "  --dem DEM         the terrain instead: each outline point where its ray\n"
    "                    first meets the DEM (a ray that meets none stays at the\n"
    "                    height; \"off_terrain\" counts them)\n"
    "  --geoid-offset N  add N metres to the DEM's heights instead of a geoid\n"
    "                    conversion\n"
    "  --intervals N     steps per side of the image box, 1 to 10000 (default 16)\n";

// height_property is a finished JSON member such as "height": 120 and is inserted as it is, so the
// caller must have escaped it; name is raw text and is escaped here. The outline is written point
// for point, with longitude first, and no closing point is added: the ring has to arrive closed,
// with lon and lat of equal length.
std::string feature(const std::string& name, const vorrask::Footprint& f,
                    const std::string& height_property, bool with_dem) {
    std::string out = "{\"type\": \"Feature\", \"properties\": {\"file\": " + json_string(name) +
                      ", " + height_property + ", \"clipped\": " +
                      (f.clipped ? "true" : "false");
    if (with_dem) out += ", \"off_terrain\": " + std::to_string(f.off_terrain);
    out += "}, \"geometry\": {\"type\": \"Polygon\", \"coordinates\": [[";
    for (std::size_t i = 0; i < f.lon.size(); ++i) {
        out += i ? ", [" : "[";
        out += json_number(f.lon[i]) + ", " + json_number(f.lat[i]) + "]";
    }
    // The brackets close, in turn, the ring, the list of rings, the geometry and the feature.
    return out + "]]}}";
}

}  // namespace

int run_footprint(const Arguments& argv) {
    const Args args(argv, {{kFormatOption, "height", "dem", "geoid-offset", "intervals"}, {}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    const std::vector<std::string>& inputs = args.positional();
    if (inputs.empty()) throw UsageError("expected one or more images or RPC files");
    // Both options say where the ground is, so together they would leave the height ambiguous.
    if (args.has("height") && args.has("dem"))
        throw UsageError("--height and --dem: give one of them");
    if (args.has("geoid-offset") && !args.has("dem"))
        throw UsageError("--geoid-offset goes with --dem");
    vorrask::FootprintOptions options;
    // kUnset stays in place when no height is given and is recognised as NaN further down; each
    // model then uses its own HEIGHT_OFF.
    options.h = args.get_double("height", vorrask::kUnset);
    options.intervals_per_side = static_cast<int>(args.get_int("intervals", 16, 1, 10000));
    // Kept beside the value because an offset of 0 is a real request: "--geoid-offset 0" adds
    // nothing but still replaces the geoid conversion, while leaving the option out does not.
    const bool has_offset = args.has("geoid-offset");
    const double offset = args.get_double("geoid-offset", 0.0);
    const vorrask::ReadOptions reading = read_options(args);

    std::vector<std::string> features;
    for (const std::string& path : inputs) {
        const vorrask::RpcModel model = read_model(path, reading);
        // Opened anew for every input, since the terrain is chosen to lie under that model's RPC.
        // The pointer owns it for one turn of the loop; options.dem merely borrows it and is set
        // again on each turn, to null without --dem.
        std::unique_ptr<vorrask::Dem> dem;
        if (args.has("dem")) dem = open_dem_under(model.rpc, args.get("dem"), has_offset, offset);
        options.dem = dem.get();
        vorrask::Footprint f;
        try {
            f = vorrask::footprint(model, options);
        } catch (const vorrask::Error& e) {
            // Rethrown as the tool's own error type with the message unchanged; as this leaves the
            // loop, none of the features gathered so far are printed.
            throw WorkError(std::string(e.what()));
        }
        // The height that applied to this model, used both for the property and for the warning
        // about rays that met no terrain. With --dem, where --height is refused, it is the model's
        // HEIGHT_OFF.
        const double h = std::isnan(options.h) ? model.rpc.HEIGHT_OFF : options.h;
        const std::string height = dem ? "\"dem\": " + json_string(args.get("dem"))
                                       : "\"height\": " + json_number(h);
        features.push_back(feature(path, f, height, dem != nullptr));
        if (f.off_terrain > 0)
            std::cerr << "vorrask: warning: " << path << ": " << f.off_terrain
                      << " outline points meet no terrain of the DEM; placed at "
                      << format_number(h, -1) << " m\n";
    }
    std::cout << "{\"type\": \"FeatureCollection\", \"features\": [\n";
    // JSON allows no comma after the last element, so that one gets a bare line end.
    for (std::size_t i = 0; i < features.size(); ++i)
        std::cout << features[i] << (i + 1 < features.size() ? ",\n" : "\n");
    std::cout << "]}\n";
    finish_standard_output("the footprints");
    return kExitOk;
}

}  // namespace vtool
