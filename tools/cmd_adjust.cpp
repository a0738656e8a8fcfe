// vorrask adjust: block adjustment of images against tie and control points.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "adjust_report.h"
#include "block_adjust.h"
#include "cli.h"
#include "commands.h"
#include "dem_locate.h"
#include "output_dir.h"
#include "rpc_export.h"
#include "rpc_inputs.h"
#include "standard_output.h"

namespace vtool {

namespace {
// Turns the adjust command line into one block adjustment and a directory of results. The helpers
// interpret option values that need more than a number parse, and run_adjust fills AdjustOptions
// with them, reads the RPC models and the block file, joins the two and hands everything to
// adjust_block. Results and exported models go into a staged directory that is committed only once
// they are written; the separate JSON report and the printed summary follow the commit. Failures
// leave by exception, UsageError for a bad command line and WorkError for bad data or I/O, so a
// normal return means success.
const char kHelp[] =
    "usage: vorrask adjust --model shift|affine RPC... --points FILE --out DIR\n"
    "                      [--floating] [--noise PX] [--prior-sigma S] [--virtual-control PX]\n"
    "                      [--fix FILE[,FILE...]] [--dem DEM --dem-sigma M] [--robust]\n"
    "                      [--max-iterations N] [--factor-memory MB] [--plots]\n"
    "                      [--export-format F]\n"
    "                      [--report-json FILE] [--quiet] [--format NAME]\n"
    "\n"
    "Adjusts the block of images RPC... against the tie and control points of\n"
    "the block file FILE. Blocks of up to 64 images without the options of priors,\n"
    "fixing, DEM, robust or iterations run the dense engine of\n"
    "BlockAdjustmentRMF_Shift / BlockAdjustmentRMF_Affine (20 iterations); all\n"
    "others the sparse engine, which takes any number of images and iterates\n"
    "until corrections change by at most 1e-10 px and points by 1e-6 m (at most\n"
    "50 iterations; a solution that did not converge writes nothing).\n"
    "Where FILE has image rows, its measurements are matched to the RPC files\n"
    "by file name, in any order; otherwise image index i is the i-th RPC file.\n"
    "Writes into DIR:\n"
    "  <name of each RPC file>  the corrected RPC file\n"
    "  points.csv               adjusted points: id,kind,lat,lon,h,sigma_lat,\n"
    "                           sigma_lon,sigma_h,gross_error\n"
    "  residuals_<name>.svg     residual vectors of each image after adjustment,\n"
    "                           <name> its RPC file's name without extension\n"
    "                           (and \"_rpc\"), \"_<i>\" after it where two share one\n"
    "                           (blocks of up to 64 images, or with --plots)\n"
    "  summary.txt              the summary printed on standard output: sigma0,\n"
    "                           the engine, its iterations and last changes, the\n"
    "                           priors, residual rms per image, the corrections\n"
    "                           with their sigma, gross errors, check-point errors\n"
    "  summary.json             the same for programs: sigma0, the engine, its\n"
    "                           iterations and last changes, the priors,\n"
    "                           corrections and their sigma, residuals per\n"
    "                           image, gross errors and the flagged\n"
    "                           measurements' count, check-point errors in metres\n"
    "  overview.svg             the block on the ground: footprints, points,\n"
    "                           mean residuals, gross errors\n"
    "DIR appears only when everything was written; a DIR that vorrask adjust\n"
    "wrote before is replaced, any other non-empty DIR and a DIR that holds an\n"
    "input are refused; a link to a directory is written through. Check points\n"
    "are adjusted as tie points. RPC files with values no real one holds (NaN,\n"
    "infinities, 1e308, zero scales) are refused before the adjustment, and a\n"
    "solution that is not finite writes nothing.\n"
    "\n"
    "  --model M       shift (CL0, CS0) or affine (all six parameters)\n"
    "  --points FILE   block file (see the README)\n"
    "  --out DIR       output directory\n"
    "  --report-json FILE  also write summary.json's report to FILE\n"
    "  --quiet         no progress on standard error (shown only on a terminal)\n"
    "  --floating      adjust a block without control points or priors (it floats:\n"
    "                  its ground position follows the tie points' start values)\n"
    "  --prior-sigma S  a priori sigma of every image's correction parameters:\n"
    "                  \"default\", or six values CL0,CLS,CLL,CS0,CSS,CSL (pixels,\n"
    "                  pixels per pixel), each a number, 0 (no prior) or - (its\n"
    "                  default). Defaults: CL0 and CS0 the RPC file's ERR_BIAS over\n"
    "                  its ground sample distance (10 px where the file gives none),\n"
    "                  the linear terms 1e-4. With priors a block without control\n"
    "                  points stays where the delivered RPCs put it\n"
    "  --virtual-control PX  virtual control points of the delivered RPCs (a 3 x 3\n"
    "                  grid per image) with this sigma in pixels: the same anchoring\n"
    "  --fix FILES     hold these images (RPC files of the block, comma-separated)\n"
    "                  at their delivered RPCs\n"
    "  --dem DEM       a height prior on every tie and check point: the DEM's height\n"
    "                  at its start position (any raster GDAL reads)\n"
    "  --dem-sigma M   the height prior's sigma in metres (required with --dem)\n"
    "  --robust        flag gross errors by reweighting (Huber, then a hard cut)\n"
    "  --max-iterations N  at most N iterations per stage (default 50)\n"
    "  --factor-memory MB  the sparse engine's memory for the reduced system's\n"
    "                  factor (default a quarter of the physical memory); a block\n"
    "                  whose factor needs more is solved by conjugate gradients,\n"
    "                  whose posterior sigmas take a solve per parameter\n"
    "  --plots         residuals_<name>.svg also for blocks of more than 64 images\n"
    "  --noise PX      the measurement noise expected, pixels (default 1): the\n"
    "                  summary warns when sigma0 is more than 3 times this; with\n"
    "                  priors or --dem the measurements also weigh 1/PX^2 against\n"
    "                  them, so give their real noise\n"
    "  --export-format F  also write each corrected model as a plain RPC00B file,\n"
    "                  its correction folded in, for gdalwarp -rpc and other tools:\n"
    "                  rpc-txt (<name>_RPC.TXT) or rpb (<name>.RPB), <name> the RPC\n"
    "                  file's name without extension and \"_rpc\" (image<i>_ before\n"
    "                  all where two would meet); the fold errors go to standard error\n";

// --prior-sigma: "default" or six comma-separated values, each a number of
// 0 or more or "-" for its default (NaN).
std::array<double, 6> prior_sigma_option(const std::string& text) {
    // Each entry ends in one of three states: kUnset for the default, 0 for no prior, or a
    // positive sigma. Starting from kUnset lets both "default" and a "-" simply leave entries
    // alone.
    std::array<double, 6> sigma;
    sigma.fill(vorrask::kUnset);
    if (text == "default") return sigma;
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        // At the last part comma is npos, and substr clamps the huge length to the rest of the
        // text, so no special case is needed. With "0.5,-,-,2,-,-" the first comma is at 3, the
        // part is "0.5" and start becomes 4; the result is 0.5, unset, unset, 2, unset, unset. A
        // trailing comma adds an empty seventh part, which the count check refuses.
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The count must be settled before the loop below, which indexes parts[0] to parts[5]
    // unchecked.
    if (parts.size() != 6)
        throw UsageError("--prior-sigma \"" + text + "\": expected default or six values "
                         "CL0,CLS,CLL,CS0,CSS,CSL (a number, 0 or -)");
    // Position alone decides the parameter, so the order in the option text, in kNames and in the
    // returned array has to stay the same.
    for (int f = 0; f < 6; ++f) {
        if (parts[f] == "-") continue;
        double v = 0;
        // Parts are not trimmed, so a blank after a comma makes the number fail to parse, as does
        // an empty part. Writing !(v >= 0) instead of v < 0 would catch a NaN too.
        if (!parse_double(parts[f], &v) || !(v >= 0) || !std::isfinite(v))
            throw UsageError("--prior-sigma: " + std::string(vorrask::ImageCorrection::kNames[f]) +
                             " \"" + parts[f] + "\": expected a sigma of 0 or more, or -");
        sigma[f] = v;
    }
    return sigma;
}

// --fix: RPC files of the block, by path as given or by file name.
std::vector<std::int32_t> fixed_images_option(const std::string& text, const vorrask::Block& block) {
    // Returns indices into block.images, in the order the names were given; a name given twice
    // appears twice. The models must already be attached to the block, because the names are
    // compared with each model's source.
    std::vector<std::int32_t> fixed;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma - start);
        int found = -1;
        // The first match ends the search, since found < 0 is part of the loop condition. Folders
        // do not matter when the file names agree: in/scene_a.rpc finds an image read from
        // ./scene_a.rpc.
        for (size_t j = 0; j < block.images.size() && found < 0; ++j) {
            const std::string& source = block.images[j].model.source;
            if (source == name ||
                std::filesystem::path(source).filename() == std::filesystem::path(name).filename())
                found = static_cast<int>(j);
        }
        if (found < 0) throw UsageError("--fix \"" + name + "\": expected one of the block's RPC files");
        fixed.push_back(found);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fixed;
}

// The block's images on the ground: their validity boxes with a margin.
vorrask::GeoExtent block_extent(const vorrask::Block& block) {
    // The box starts inside out, with minimum 180 above maximum -180 and likewise for latitude, so
    // the first image's bounds replace these start values.
    vorrask::GeoExtent e{180, -180, 90, -90};
    for (const vorrask::BlockImage& im : block.images) {
        const _rpc_2& r = im.model.rpc;
        // RPC ground coordinates are normalised as (value - offset) / scale, so offset plus or
        // minus scale spans the validity range; 1.2 adds a fifth on each side. With LAT_OFF 34.25
        // and LAT_SCALE 0.1 the latitudes run from 34.13 to 34.37. fabs keeps the half-width
        // positive if a scale is negative.
        const double lon = 1.2 * std::fabs(r.LONG_SCALE), lat = 1.2 * std::fabs(r.LAT_SCALE);
        e.min_lon = std::fmin(e.min_lon, r.LONG_OFF - lon), e.max_lon = std::fmax(e.max_lon, r.LONG_OFF + lon);
        e.min_lat = std::fmin(e.min_lat, r.LAT_OFF - lat), e.max_lat = std::fmax(e.max_lat, r.LAT_OFF + lat);
    }
    return e;
}

}  // namespace

// The match is exact, including case. An absent --model already throws UsageError inside get, so
// there is no default model.
CorrectionModel model_option(const Args& args) {
    const std::string m = args.get("model");
    if (m == "shift") return CorrectionModel::Shift;
    if (m == "affine") return CorrectionModel::Affine;
    throw UsageError("--model \"" + m + "\": expected shift or affine");
}

int run_adjust(const Arguments& argv) {
    const Args args(argv, {{"model", "points", "out", "report-json", "noise", kFormatOption,
                            "export-format", "prior-sigma", "virtual-control", "fix", "dem",
                            "dem-sigma", "max-iterations", "factor-memory"},
                           {"quiet", "floating", "robust", "plots"}});
    // Help is answered before any required option is fetched, so --help works without --model,
    // --points or --out. Unknown options have already been refused by the Args constructor.
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    const CorrectionModel model = model_option(args);
    const bool exporting = args.has("export-format");
    // RpcText is only a filler when nothing is exported; each later use of export_as is guarded by
    // exporting.
    const vorrask::RpcFormat export_as =
        exporting ? export_format("export-format", args.get("export-format"), false)
                  : vorrask::RpcFormat::RpcText;
    AdjustOptions options;
    options.floating = args.has("floating");
    // The struct's own initial value serves as the fallback, so the default noise is kept in one
    // place.
    options.expected_noise_px = args.get_double("noise", options.expected_noise_px);
    // The negated comparison refuses zero, negative values and NaN in one test. The checks on the
    // other measures below use the same form.
    if (!(options.expected_noise_px > 0) || options.expected_noise_px > 1e6)
        throw UsageError("--noise: expected pixels above 0");
    if (args.has("prior-sigma")) {
        // Set whenever the option is present, whatever its values; even six zeros count as priors
        // being requested.
        options.priors = true;
        options.prior_sigma = prior_sigma_option(args.get("prior-sigma"));
    }
    if (args.has("virtual-control")) {
        options.virtual_control_px = args.get_double("virtual-control");
        if (!(options.virtual_control_px > 0) || options.virtual_control_px > 1e6)
            throw UsageError("--virtual-control: expected pixels above 0");
    }
    // The two options are valid only together. The message names the one that is absent.
    if (args.has("dem") != args.has("dem-sigma"))
        throw UsageError(args.has("dem") ? "--dem needs --dem-sigma (metres)" : "--dem-sigma needs --dem");
    if (args.has("dem-sigma")) {
        options.height_sigma_m = args.get_double("dem-sigma");
        if (!(options.height_sigma_m > 0) || options.height_sigma_m > 1e6)
            throw UsageError("--dem-sigma: expected metres above 0");
    }
    options.robust = args.has("robust");
    options.all_plots = args.has("plots");
    // The fallback of 50 is not reached because of the has() test; without the option the value
    // already in options stands. The upper limit of 100000 keeps the cast to int lossless.
    if (args.has("max-iterations"))
        options.max_iterations = static_cast<int>(args.get_int("max-iterations", 50, 1, 100000));
    if (args.has("factor-memory")) {
        options.factor_memory_mb = args.get_double("factor-memory");
        if (!(options.factor_memory_mb > 0) || options.factor_memory_mb > 1e12)
            throw UsageError("--factor-memory: expected megabytes above 0");
    }
    const std::string points_path = args.get("points");
    // The block file joins the RPC files in this list so that both output checks below cover it as
    // well.
    std::vector<std::string> inputs = args.positional();
    inputs.push_back(points_path);
    // Checked before the adjustment runs, because opening the report for writing at the end would
    // truncate an input of the same path.
    if (args.has("report-json")) refuse_input_as_output("--report-json", args.get("report-json"), inputs);
    StagedDir out(args.get("out"), "adjust", inputs);
    // The export loop below pairs models[j] with result.corrected[j] and sidecars[j], so the order
    // of this vector must not be changed in between.
    const std::vector<vorrask::RpcModel> models =
        read_models(args.positional(), 1, read_options(args), SIZE_MAX);
    Input in = open_input(points_path);
    vorrask::Block block = vorrask::read_block(*in.stream, in.name, true);
    // Has to come before --fix, the DEM window and the adjustment, which all rely on the models
    // held by the block's images.
    vorrask::attach_models(block, models);
    // The measurements' file lines serve the messages of reading the block
    // and matching its images; from here on points are named by their rows,
    // and the lines would only take memory beside the adjustment's.
    std::vector<long>().swap(block.measurement_lines);
    // Resolved here, not with the other options, because the names can only be checked against a
    // block whose models are attached. A wrong name is still a UsageError, though it shows up
    // after the inputs were read.
    if (args.has("fix")) options.fixed_images = fixed_images_option(args.get("fix"), block);
    // Owns the DEM while options.height_dem merely points to it, so it is declared at function
    // level to outlive adjust_block.
    std::unique_ptr<vorrask::Dem> dem;
    if (args.has("dem")) {
        options.dem_path = args.get("dem");
        dem = open_dem_window(block_extent(block), options.dem_path, false, 0);
        options.height_dem = dem.get();
    }
    // Progress needs a terminal on standard error, so a redirected log gets none; a null callback
    // turns it off.
    const bool progress = !args.has("quiet") && isatty(STDERR_FILENO);
    const AdjustResult result =
        adjust_block(block, model, progress ? show_iteration : nullptr, options);
    write_adjustment(out.path(), block, result);
    // Fold summaries are collected and printed after the commit, so a failed export does not leave
    // messages about files that never appeared.
    std::string folds;
    if (exporting) {
        std::vector<std::string> names;
        for (const ImageResult& im : result.images) names.push_back(im.out_name);
        // Names are made for the whole list at once, since a clash between two images can only be
        // seen with all names at hand.
        const std::vector<std::string> sidecars = sidecar_names(names, export_as);
        for (size_t j = 0; j < models.size(); ++j) {
            // A copy of the delivered model in which only the coefficients are replaced, so its
            // other fields reach the export unchanged.
            vorrask::RpcModel corrected = models[j];
            corrected.rpc = result.corrected[j];
            const vorrask::FoldReport report =
                export_model(corrected, out.file(sidecars[j]), export_as);
            folds += "vorrask adjust: " + fold_summary(sidecars[j], corrected, report) + "\n";
        }
    }
    // From here on the results are in place: a later failure, such as an unwritable report file,
    // still ends in an error but leaves the finished directory behind.
    out.commit();
    std::cerr << folds;
    if (args.has("report-json")) {
        const std::string report = args.get("report-json");
        std::ofstream json(report);
        json << report_json(block, result);
        // Closing before the test flushes the buffer, so one check covers a failed open, write or
        // flush, for example on a full disk.
        json.close();
        if (!json) throw WorkError(report + ": cannot write");
    }
    // The file list repeats the conditions for the optional outputs: the residual plots are named
    // for blocks of up to kPlotImagesUpTo images or with --plots. A change to when they are
    // written has to be made here too.
    std::cout << summary_text(result) << "wrote " << out.target()
              << ": corrected RPC files"
              << (exporting ? std::string(" (also as ") + vorrask::format_name(export_as) + ")" : "")
              << ", points.csv, "
              << (result.images.size() <= kPlotImagesUpTo || options.all_plots ? "residuals_<name>.svg, " : "")
              << "overview.svg, summary.txt, summary.json\n";
    finish_standard_output("the summary (it is in " + out.target() + "/summary.txt)");
    return kExitOk;
}

}  // namespace vtool
