// vorrask match: tie points from images with RPCs, written as a block file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "cli.h"
#include "commands.h"
#include "output_dir.h"
#include "rpc_inputs.h"
#include "thread_option.h"

#include "vorrask/config.hpp"

#if VORRASK_HAVE_MATCH
#include <vorrask/gdal_dem.hpp>
#include <vorrask/match.hpp>
#endif

namespace vtool {

namespace {
// Shared by both versions of run_match, so --help prints the same text whether or not the matching
// component is built in. The option names appear again in the Args lists of both versions, except
// --rpc, which take_rpc_options removes beforehand.
const char kHelp[] =
    "usage: vorrask match IMAGE... --out BLOCK.csv [--rpc FILE]... [--dem DEM]\n"
    "                     [--threads N] [--quiet] [--details]\n"
    "\n"
    "Finds tie points in the images IMAGE... (rasters GDAL reads) and writes\n"
    "them as a block file (see the README) that `vorrask adjust` takes:\n"
    "  vorrask adjust --model shift --floating IMAGE... --points BLOCK.csv --out DIR\n"
    "Each image's RPC model is read from the raster or its sidecars, or from\n"
    "the files given by --rpc (one per image, in the images' order); the block's\n"
    "image rows name the files the models came from. Only images whose\n"
    "footprints overlap are matched; features are found tile by tile (memory\n"
    "follows the tile size), matched along the image of each ray between the\n"
    "RPCs' height range (or the DEM's heights), checked by intersection and\n"
    "refined to a few hundredths of a pixel by least-squares matching. The\n"
    "summary (features per image, matches per pair, points by number of views)\n"
    "goes to standard error; images that share no tie point are named there.\n"
    "Any number of images make a block: the pairs follow the overlaps, and an\n"
    "image's descriptors are held only until its pairs are matched. Above 64\n"
    "images the summary gives ranges instead of a line per image and pair.\n"
    "BLOCK.csv appears only once it is complete and is never an input.\n"
    "\n"
    "  --out FILE      the block file written\n"
    "  --rpc FILE      the RPC model of the next image (repeat: one per image)\n"
    "  --dem DEM       heights for the footprints and the search (any raster GDAL\n"
    "                  reads; heights above the ellipsoid, or converted, see README)\n"
    "  --band N        the band matched (default 1)\n"
    "  --margin PX     across the ray's image: the RPCs' relative bias (default 40)\n"
    "  --threads N     threads (default: VORRASK_THREADS, else the cores other\n"
    "                  work leaves free); the block is the same for any N\n"
    "  --quiet         no progress on standard error (shown only on a terminal)\n"
    "  --details       the summary lists every image and pair, however many\n";

// Takes every "--rpc FILE" (and "--rpc=FILE") out of the arguments, in order.
std::vector<std::string> take_rpc_options(Arguments* args) {
    // Needed because --rpc may be repeated and the order of its values matters: the k-th file
    // belongs to the k-th image. The arguments are rewritten without these options, so Args must
    // be built after this call. For "a.tif --rpc a.txt b.tif --rpc=b.txt" it returns a.txt, b.txt
    // and leaves a.tif b.tif.
    std::vector<std::string> rpc;
    Arguments rest;
    for (std::size_t k = 0; k < args->size(); ++k) {
        const std::string& a = (*args)[k];
        if (a == "--") {
            // From "--" on nothing is an option. The marker itself is kept, so that the parser
            // that runs next sees it too.
            rest.insert(rest.end(), args->begin() + static_cast<long>(k), args->end());
            break;
        }
        if (a == "--rpc") {
            if (k + 1 >= args->size()) throw UsageError("--rpc: expected a file");
            // The increment steps over the value, which would otherwise be kept as an image name.
            // The value is taken as it stands, even if it begins with a dash.
            rpc.push_back((*args)[++k]);
        } else if (a.rfind("--rpc=", 0) == 0) {
            // 6 is the length of "--rpc=".
            rpc.push_back(a.substr(6));
        } else {
            rest.push_back(a);
        }
    }
    *args = rest;
    return rpc;
}

}  // namespace

#if VORRASK_HAVE_MATCH

namespace {

// Directory parts are dropped, so two model files of the same name in different directories give
// the same name.
std::string file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The stages interleave (an image's pairs are matched as soon as its
// features are): one line shows both, redrawn at most ten times a second.
void show_progress(const vorrask::MatchProgress& p) {
    // Static, because each call reports one stage while the line shows the counts of two. The
    // stage value is the index, so the arrays need one slot per stage.
    static std::size_t done[3], total[3];
    static auto last = std::chrono::steady_clock::time_point{};
    done[p.stage] = p.done, total[p.stage] = p.total;
    const auto now = std::chrono::steady_clock::now();
    // The last refinement report passes the time limit below, so the final count is shown and the
    // line is ended with a newline.
    const bool finished = p.stage == vorrask::MatchProgress::Refinement && p.done == p.total;
    if (!finished && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    // Both texts start with a carriage return and end in spaces, so a shorter line covers what a
    // longer one left on the terminal.
    if (p.stage == vorrask::MatchProgress::Refinement)
        std::fprintf(stderr, "\rvorrask match: refining: points %zu/%zu                    ", p.done, p.total);
    else
        std::fprintf(stderr, "\rvorrask match: features: tiles %zu/%zu, matching: pairs %zu/%zu   ",
                     done[vorrask::MatchProgress::Features], total[vorrask::MatchProgress::Features],
                     done[vorrask::MatchProgress::Pairs], total[vorrask::MatchProgress::Pairs]);
    if (finished) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Up to this many images the summary lists every image and pair; larger
// blocks get their ranges (--details lists them all).
constexpr std::size_t kListedImages = 64;

// Takes its argument by value because it sorts it; the caller's vector keeps its order. The median
// is the element at size / 2, the upper one for an even count: 5, 1, 9, 3 sorts to 1, 3, 5, 9 and
// gives "least 1, median 5, most 9".
template <class T>
std::string range_of(std::vector<T> v) {
    if (v.empty()) return "none";
    std::sort(v.begin(), v.end());
    std::ostringstream s;
    s << "least " << v.front() << ", median " << v[v.size() / 2] << ", most " << v.back();
    return s.str();
}

// Builds the text from the result alone and prints nothing, so run_match can call it before the
// result is released and show it later. The image numbers in the measurements must be valid
// indices into images, and r.features must hold an entry per image.
std::string summary(const vorrask::MatchResult& r, const std::vector<std::string>& images, bool details) {
    std::ostringstream s;
    std::vector<std::size_t> measured(images.size(), 0);
    std::map<std::size_t, std::size_t> by_views;
    for (const vorrask::MatchPoint& p : r.points) {
        // A point seen in three images adds one to by_views[3] and one to measured for each of the
        // three. The map keeps the view counts in ascending order for the output.
        ++by_views[p.views.size()];
        for (const vorrask::MatchMeasurement& m : p.views) ++measured[m.image];
    }
    const bool listed = details || images.size() <= kListedImages;
    if (listed) {
        s << "vorrask match: features per image:\n";
        for (std::size_t j = 0; j < images.size(); ++j)
            s << "  " << j << " " << images[j] << ": " << r.features[j] << " features, " << measured[j]
              << " tie-point measurements\n";
    } else {
        s << "vorrask match: " << images.size() << " images; features per image: " << range_of(r.features)
          << "; tie-point measurements per image: " << range_of(measured) << " (--details lists them)\n";
    }
    s << "vorrask match: " << r.pairs.size() << " overlapping pair" << (r.pairs.size() == 1 ? "" : "s");
    if (listed) {
        s << " (ratio-test candidates, matches after the intersection check):\n";
        for (const vorrask::MatchPair& p : r.pairs)
            s << "  " << p.first << "-" << p.second << ": " << p.candidates << ", " << p.matches << "\n";
    } else {
        std::vector<std::size_t> matches;
        for (const vorrask::MatchPair& p : r.pairs) matches.push_back(p.matches);
        s << "; matches per pair after the intersection check: " << range_of(matches) << "\n";
    }
    s << "vorrask match: " << r.points.size() << " tie points; by number of views:";
    for (const auto& [views, count] : by_views) s << " " << views << ": " << count;
    s << "\n";
    // Runs over all images even when only ranges are listed above, so an image without tie points
    // is named in a block of any size.
    for (std::size_t j = 0; j < images.size(); ++j)
        if (measured[j] == 0)
            s << "vorrask match: " << images[j]
              << " shares no tie point with the other images (leave it out of the adjustment)\n";
    return s.str();
}

}  // namespace

// Checks the arguments and the output name first, then reads the models, matches, and writes the
// block last. Library errors while opening the DEM or matching are turned into WorkError. A run
// without tie points prints its summary and fails before any file is created.
int run_match(const Arguments& argv) {
    Arguments rest = argv;
    const std::vector<std::string> rpc_files = take_rpc_options(&rest);
    const Args args(rest, {{"out", "dem", "threads", "band", "margin", kFormatOption}, {"quiet", "details"}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    const std::vector<std::string>& images = args.positional();
    if (images.size() < 2) throw UsageError("expected two images or more");
    // Models are paired with images by position, so a partial list could not be assigned.
    if (!rpc_files.empty() && rpc_files.size() != images.size())
        throw UsageError("--rpc given " + std::to_string(rpc_files.size()) + " times for " +
                         std::to_string(images.size()) + " images: give one per image, or none");
    const std::string out = args.get("out");
    std::vector<std::string> inputs = images;
    inputs.insert(inputs.end(), rpc_files.begin(), rpc_files.end());
    if (args.has("dem")) inputs.push_back(args.get("dem"));
    // Images, model files and the DEM are all passed as inputs, and the check comes before the
    // matching, so a bad --out is refused before the long work begins.
    refuse_input_as_output("--out", out, inputs);
    thread_option(args);

    vorrask::MatchOptions options;
    options.band = static_cast<int>(args.get_int("band", 1, 1, 1 << 20));
    options.search_margin_px = args.get_double("margin", options.search_margin_px);
    // Written as a negation so that a NaN is refused as well: every comparison with NaN is false.
    if (!(options.search_margin_px > 0) || options.search_margin_px > 1e5)
        throw UsageError("--margin: expected pixels above 0");
    const vorrask::ReadOptions reading = read_options(args);
    // Without --rpc the images are their own model files. The same list later supplies the names
    // in the block's image rows, so those name the files the models were read from.
    const std::vector<std::string>& model_files = rpc_files.empty() ? images : rpc_files;
    std::vector<vorrask::MatchImage> inputs_to_match;
    for (std::size_t j = 0; j < images.size(); ++j)
        inputs_to_match.push_back({images[j], read_model(model_files[j], reading).rpc});
    std::unique_ptr<vorrask::GdalDem> dem;
    try {
        if (args.has("dem")) dem = vorrask::GdalDem::open(args.get("dem"));
    } catch (const vorrask::Error& e) {
        throw WorkError(e.what());
    }
    // A plain pointer, null without --dem. The unique_ptr above owns the DEM and must live until
    // match_images has returned.
    options.dem = dem.get();
    if (!args.has("quiet") && isatty(STDERR_FILENO)) options.progress = show_progress;

    vorrask::MatchResult result;
    try {
        result = vorrask::match_images(inputs_to_match, options);
    } catch (const vorrask::Error& e) {
        throw WorkError(e.what());
    }
    // Must come before the result is emptied below, since the text is built from its points, pairs
    // and features.
    const std::string text = summary(result, images, args.has("details"));
    if (result.points.empty()) {
        std::cerr << text;
        throw WorkError("no tie points found between the images: " + out + " not written");
    }
    // Written beside its name and renamed, so that the name holds a whole
    // block or what it held before.
    const std::string staging = out + ".vorrask-" + std::to_string(getpid());
    {
        std::ofstream file(staging, std::ios::binary | std::ios::trunc);
        if (!file) throw WorkError(out + ": cannot write (" + staging + " cannot be created)");
        file << "# tie points of vorrask match\n";
        std::vector<std::string> names;
        for (const std::string& f : model_files) names.push_back(file_name(f));
        const vorrask::Block block = vorrask::match_block(result, names);
        // Releases the points before writing, so they are not held in memory twice. Nothing below
        // may read result.
        result = {};  // the block holds the points now
        vorrask::write_block(file, block);
        // Closed explicitly before the test, because buffered data may fail to reach the disk only
        // at this point, for instance when it is full. A failed close sets the stream's error
        // state.
        file.close();
        if (!file) {
            std::remove(staging.c_str());
            throw WorkError(out + ": cannot write the block");
        }
    }
    if (std::rename(staging.c_str(), out.c_str()) != 0) {
        std::remove(staging.c_str());
        throw WorkError(out + ": cannot write (renaming " + staging + " failed)");
    }
    // The summary appears only after the rename has succeeded, together with the name of the
    // finished file.
    std::cerr << text << "vorrask match: wrote " << out << "\n";
    return kExitOk;
}

#else

// Takes the same options as the full command, so --help works here too. Otherwise it ends in a
// WorkError that names what the build lacks.
int run_match(const Arguments& argv) {
    Arguments rest = argv;
    take_rpc_options(&rest);
    const Args args(rest, {{"out", "dem", "threads", "band", "margin", kFormatOption}, {"quiet", "details"}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    throw WorkError("this build has no matching component (it needs OpenCV and GDAL)");
}

#endif

}  // namespace vtool
