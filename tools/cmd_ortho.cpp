// vorrask ortho: images onto the map, through the library's
// orthorectification (vorrask/ortho.hpp, the GDAL component).
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "cli.h"
#include "commands.h"
#include "thread_option.h"
#include "vorrask/config.hpp"
#if VORRASK_HAVE_GDAL
#include "vorrask/ortho.hpp"
#endif

namespace vtool {

namespace {
// Printed by --help in run_ortho when GDAL is built in. Most defaults it describes are not
// computed in this command: an option left out is passed on as an empty string, a zero or a has_
// flag that is false.
const char kHelp[] =
    "usage: vorrask ortho IMAGE (--dem DEM | --height H) --out FILE.tif [options]\n"
    "       vorrask ortho IMAGE... (--dem DEM | --height H) --out-dir DIR [options]\n"
    "\n"
    "Orthorectifies IMAGE (any raster GDAL reads, with RPC metadata or --rpc):\n"
    "every output pixel's ground point takes the DEM's height there and is\n"
    "projected into the image with the model's correction. Writes a tiled,\n"
    "compressed GeoTIFF of the image's data type and bands; pixels where the DEM\n"
    "has no height or the image no pixel get the nodata value. The file appears\n"
    "under its name only once complete. With --out-dir, each IMAGE goes to\n"
    "DIR/<name>.tif (its name without the extension).\n"
    "\n"
    "  --dem DEM          heights from DEM (any single-band raster GDAL reads;\n"
    "                     geoid heights made ellipsoidal as locate --dem does)\n"
    "  --height H         a constant ellipsoidal height (m) instead of a DEM\n"
    "  --geoid-offset N   add N metres to the DEM's heights instead of a geoid\n"
    "                     conversion\n"
    "  --rpc FILE         the model (any container, e.g. a corrected model from\n"
    "                     adjust; default: the raster's own RPC); one image only\n"
    "  --crs EPSG:N       output reference, anything PROJ knows (default: the UTM\n"
    "                     zone of the image's centre)\n"
    "  --resolution M     output pixel size in the reference's units (default: the\n"
    "                     image's ground sampling distance, two significant digits)\n"
    "  --bounds W S E N   output box in the reference (default: the footprint),\n"
    "                     extended east and south to whole pixels\n"
    "  --resampling R     nearest, bilinear (default) or cubic\n"
    "  --occlusion MODE   true ortho: pixels hidden from the sensor by nearer\n"
    "                     terrain are written as nodata (mask) or kept with a\n"
    "                     mask band marking them 0 (fill); needs --dem\n"
    "  --nodata V         value of pixels without an answer (default: the image's\n"
    "                     nodata value, else 0)\n"
    "  --cog              a Cloud Optimized GeoTIFF with overviews\n"
    "  --overwrite        replace an existing output (never an input)\n"
    "  --threads N        threads (default: VORRASK_THREADS, else the cores other\n"
    "                     work leaves free); the file is the same for any N\n"
    "  --quiet            no progress and no summary on standard error\n"
    "\n"
    "GDAL's block cache is capped at 256 MB (GDAL_CACHEMAX, where set, decides).\n";

#if VORRASK_HAVE_GDAL
// The shared formatter with precision -1, used for the pixel size in the summary.
std::string number(double v) { return format_number(v, -1); }

// Called only after orthorectify has returned a report, and not with --quiet. Interpolated cells
// are the total less the exact ones: 1000 cells with 40 exact ones are shown as "960 of 1000".
void print_summary(const std::string& image, const std::string& out, const vorrask::OrthoReport& r,
                   const vorrask::OrthoOptions& o) {
    std::cerr << "vorrask: " << image << " -> " << out << ": " << r.columns << " x " << r.rows
              << " pixels of " << number(r.resolution) << " in " << r.crs << ", "
              << vorrask::resampling_name(o.resampling) << "; " << r.cells - r.exact_cells << " of "
              << r.cells << " cells interpolated (error bound " << format_number(r.largest_bound, 6)
              << " px)\n";
    if (!r.heights_note.empty())
        std::cerr << "vorrask: DEM " << o.dem << ": " << r.heights_note << "\n";
    if (o.occlusion != vorrask::Occlusion::None)
        std::cerr << "vorrask: " << r.occluded << " pixels hidden by nearer terrain ("
                  << (o.occlusion == vorrask::Occlusion::Mask ? "written as nodata"
                                                              : "marked in the mask band")
                  << ")\n";
}

// Called for each image that was written, with --quiet too, since a DEM that falls short changes
// the result. The share is taken of the footprint, not of the whole output: 900 filled pixels and
// 100 without a height give 10.00 %. The early return also keeps the divisor above zero.
void warn(const std::string& image, const vorrask::OrthoReport& r) {
    if (r.footprint_no_height == 0) return;
    const double footprint = static_cast<double>(r.filled + r.footprint_no_height);
    char share[32];
    std::snprintf(share, sizeof(share), "%.2f", 100.0 * r.footprint_no_height / footprint);
    std::cerr << "vorrask: warning: " << image << ": the DEM does not cover " << share
              << " % of the image's footprint (" << r.footprint_no_height
              << " output pixels written as nodata)\n";
}

// "--bounds W S E N" as one option value.
Arguments joined_bounds(const Arguments& argv) {
    // Runs before Args, whose options take one value each. "--bounds 1 2 3 4" becomes "--bounds"
    // and "1 2 3 4", which run_ortho splits again. The form "--bounds=..." is a different word and
    // passes through unchanged.
    Arguments out;
    for (std::size_t k = 0; k < argv.size(); ++k) {
        if (argv[k] == "--") {
            out.insert(out.end(), argv.begin() + k, argv.end());
            break;
        }
        if (argv[k] != "--bounds") {
            out.push_back(argv[k]);
            continue;
        }
        std::string value;
        for (std::size_t i = k + 1; i <= k + 4; ++i) {
            // A word starting with two dashes means a value was left out. A single dash is let
            // through, so that negative coordinates such as -5 work.
            if (i >= argv.size() || argv[i].rfind("--", 0) == 0)
                throw UsageError("--bounds: expected four numbers W S E N");
            value += (i > k + 1 ? " " : "") + argv[i];
        }
        out.push_back("--bounds");
        out.push_back(value);
        // Skips the four values just joined; the loop's own increment skips "--bounds" itself.
        k += 4;
    }
    return out;
}

// The carriage return redraws the line in place, and the newline comes only with the last tile. A
// total of zero is divided as 1, which avoids a division by zero. The flush is needed because the
// line has no newline until then.
void progress_line(const std::string& image, std::size_t done, std::size_t total) {
    std::cerr << "\rvorrask ortho: " << image << ": " << (100 * done / (total ? total : 1))
              << " % (" << done << " of " << total << " tiles)" << (done == total ? "\n" : "")
              << std::flush;
}
#endif

}  // namespace

// Settles all options once, fixes the output name of every image, and only then starts on the
// first one, so a clash of names stops the run before anything is written. The images are
// processed one after another with the same options; only the progress callback is replaced for
// each. Without GDAL the command does nothing but throw a WorkError.
int run_ortho(const Arguments& argv_in) {
#if VORRASK_HAVE_GDAL
    const Arguments argv = joined_bounds(argv_in);
    const OptionSpec spec{{"dem", "height", "geoid-offset", "rpc", "crs", "resolution", "bounds",
                           "resampling", "occlusion", "nodata", "out", "out-dir", "threads"},
                          {"help", "cog", "overwrite", "quiet"}};
    const Args args(argv, spec);
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    const auto& images = args.positional();
    if (images.empty()) throw UsageError("expected an IMAGE");
    // Comparing the two flags catches both mistakes at once: neither option given, or both. The
    // output options below are tested the same way.
    if (args.has("dem") == args.has("height"))
        throw UsageError("expected one of --dem DEM and --height H");
    if (args.has("out") == args.has("out-dir"))
        throw UsageError("expected one of --out FILE and --out-dir DIR");
    if (args.has("out") && images.size() > 1)
        throw UsageError("--out names one file: use --out-dir DIR for several images");
    if (args.has("rpc") && images.size() > 1)
        throw UsageError("--rpc names the model of one image");

    vorrask::OrthoOptions o;
    o.dem = args.get("dem", "");
    o.height = args.get_double("height", 0);
    o.has_geoid_offset = args.has("geoid-offset");
    o.geoid_offset = args.get_double("geoid-offset", 0);
    o.rpc = args.get("rpc", "");
    o.crs = args.get("crs", "");
    o.resolution = args.get_double("resolution", 0);
    // The 0 stored for a missing --resolution stands for the default, so a 0 typed by the user has
    // to be refused here. The negated test refuses NaN as well.
    if (args.has("resolution") && !(o.resolution > 0))
        throw UsageError("--resolution: expected a positive number");
    if (args.has("bounds")) {
        std::istringstream words(args.get("bounds"));
        double v[4];
        for (double& x : v) {
            std::string w;
            words >> w;
            if (!parse_double(w, &x))
                throw UsageError("--bounds \"" + w + "\": expected a number (W S E N)");
        }
        o.has_bounds = true;
        // The order is that of the command line, W S E N. The negated comparison below refuses an
        // empty or reversed box and also NaN.
        o.west = v[0], o.south = v[1], o.east = v[2], o.north = v[3];
        if (!(o.west < o.east && o.south < o.north))
            throw UsageError("--bounds W S E N: expected W < E and S < N");
    }
    if (!vorrask::parse_resampling(args.get("resampling", "bilinear"), &o.resampling))
        throw UsageError("--resampling \"" + args.get("resampling") +
                         "\": expected nearest, bilinear or cubic");
    if (args.has("occlusion")) {
        // None is refused even if the parser accepts its name: leaving the option out is the way
        // to ask for no occlusion.
        if (!vorrask::parse_occlusion(args.get("occlusion"), &o.occlusion) ||
            o.occlusion == vorrask::Occlusion::None)
            throw UsageError("--occlusion \"" + args.get("occlusion") +
                             "\": expected mask or fill");
        // With --height the surface is flat, so there is no terrain that could hide a pixel.
        if (o.dem.empty()) throw UsageError("--occlusion needs --dem");
    }
    o.has_nodata = args.has("nodata");
    o.nodata = args.get_double("nodata", 0);
    o.cog = args.has("cog");
    o.overwrite = args.has("overwrite");
    thread_option(args);
    // GDAL's block cache holds the image's blocks: 256 MB keeps the memory
    // bounded on large images, unless the user chose otherwise.
    setenv("GDAL_CACHEMAX", "256", 0);
    const bool quiet = args.has("quiet");
    // Redrawing a line makes sense only on a terminal; in a log file it would leave a long run of
    // carriage returns.
    const bool terminal = !quiet && isatty(STDERR_FILENO);

    // Output names: --out, or DIR/<stem>.tif, each once.
    std::vector<std::string> outputs;
    std::set<std::string> seen;
    for (const std::string& image : images) {
        std::string out = args.get("out", "");
        if (out.empty()) {
            const std::filesystem::path dir(args.get("out-dir"));
            if (!std::filesystem::is_directory(dir))
                throw WorkError("--out-dir " + dir.string() + ": not a directory");
            // Only the stem is kept, so a/x.tif and b/x.jp2 would both become DIR/x.tif. The set
            // catches this, as the second image would otherwise meet the first one's file.
            out = (dir / (std::filesystem::path(image).stem().string() + ".tif")).string();
            if (!seen.insert(out).second)
                throw UsageError("two images would both be written to " + out + " (rename one)");
        }
        outputs.push_back(out);
    }
    int failed = 0;
    for (std::size_t k = 0; k < images.size(); ++k) {
        if (terminal) {
            // A new line only when the percentage changes.
            auto shown = std::make_shared<std::size_t>(~std::size_t{0});
            o.progress = [&images, k, shown](std::size_t d, std::size_t t) {
                const std::size_t percent = 100 * d / (t ? t : 1);
                // With 1000 tiles, reports 10 to 19 all come to 1 % and only the first is drawn.
                // The last report always passes, since it ends the line.
                if (percent == *shown && d != t) return;
                *shown = percent;
                progress_line(images[k], d, t);
            };
        }
        try {
            const vorrask::OrthoReport r = vorrask::orthorectify(images[k], outputs[k], o);
            if (!quiet) print_summary(images[k], outputs[k], r, o);
            warn(images[k], r);
        } catch (const vorrask::Error& e) {
            // A single image fails like any other command, through the exception. With several,
            // the error is printed and the next image is tried, so one bad raster does not cost
            // the others.
            if (images.size() == 1) throw WorkError(e.what());
            std::cerr << "vorrask: " << e.what() << "\n";
            ++failed;
        }
    }
    if (failed) {
        std::cerr << "vorrask: " << failed << " of " << images.size() << " images not written\n";
        // Also returned when only some images failed; the files of those that succeeded stay in
        // place.
        return kExitFailed;
    }
    return kExitOk;
#else
    (void)argv_in;
    throw WorkError(
        "ortho: this vorrask was built without GDAL, which reads and writes the rasters");
#endif
}

}  // namespace vtool
