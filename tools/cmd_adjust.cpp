// vorrask adjust: block adjustment of images against tie and control points.
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "adjust_report.h"
#include "block_adjust.h"
#include "cli.h"
#include "commands.h"
#include "output_dir.h"
#include "rpc_export.h"
#include "rpc_inputs.h"
#include "standard_output.h"

namespace vtool {

namespace {
const char kHelp[] =
    "usage: vorrask adjust --model shift|affine RPC... --points FILE --out DIR\n"
    "                      [--floating] [--noise PX]\n"
    "\n"
    "Adjusts the block of images RPC... against the tie and control points of\n"
    "the block file FILE (BlockAdjustmentRMF_Shift / BlockAdjustmentRMF_Affine).\n"
    "Where FILE has image rows, its measurements are matched to the RPC files\n"
    "by file name, in any order; otherwise image index i is the i-th RPC file.\n"
    "Writes into DIR:\n"
    "  <name of each RPC file>  the corrected RPC file\n"
    "  points.csv               adjusted points: id,kind,lat,lon,h,sigma_lat,\n"
    "                           sigma_lon,sigma_h,gross_error\n"
    "  residuals_<name>.svg     residual vectors of each image after adjustment,\n"
    "                           <name> its RPC file's name without extension\n"
    "                           (and \"_rpc\"), \"_<i>\" after it where two share one\n"
    "  summary.txt              the summary printed on standard output: sigma0,\n"
    "                           residual rms per image, the corrections with\n"
    "                           their sigma, gross errors, check-point errors\n"
    "  summary.json             the same for programs: sigma0, corrections and\n"
    "                           their sigma, residuals per image, gross errors,\n"
    "                           check-point errors in metres\n"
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
    "  --floating      adjust a block without control points (it floats: its\n"
    "                  ground position follows the tie points' start values)\n"
    "  --noise PX      the measurement noise expected, pixels (default 1): the\n"
    "                  summary warns when sigma0 is more than 3 times this\n"
    "  --export-format F  also write each corrected model as a plain RPC00B file,\n"
    "                  its correction folded in, for gdalwarp -rpc and other tools:\n"
    "                  rpc-txt (<name>_RPC.TXT) or rpb (<name>.RPB), <name> the RPC\n"
    "                  file's name without extension and \"_rpc\" (image<i>_ before\n"
    "                  all where two would meet); the fold errors go to standard error\n";
}  // namespace

CorrectionModel model_option(const Args& args) {
    const std::string m = args.get("model");
    if (m == "shift") return CorrectionModel::Shift;
    if (m == "affine") return CorrectionModel::Affine;
    throw UsageError("--model \"" + m + "\": expected shift or affine");
}

int run_adjust(const Arguments& argv) {
    const Args args(argv, {{"model", "points", "out", "report-json", "noise", kFormatOption,
                            "export-format"},
                           {"quiet", "floating"}});
    if (args.help()) {
        std::cout << kHelp << kFormatHelp;
        return kExitOk;
    }
    const CorrectionModel model = model_option(args);
    const bool exporting = args.has("export-format");
    const vorrask::RpcFormat export_as =
        exporting ? export_format("export-format", args.get("export-format"), false)
                  : vorrask::RpcFormat::RpcText;
    AdjustOptions options;
    options.floating = args.has("floating");
    options.expected_noise_px = args.get_double("noise", options.expected_noise_px);
    if (!(options.expected_noise_px > 0) || options.expected_noise_px > 1e6)
        throw UsageError("--noise: expected pixels above 0");
    const std::string points_path = args.get("points");
    std::vector<std::string> inputs = args.positional();
    inputs.push_back(points_path);
    if (args.has("report-json")) refuse_input_as_output("--report-json", args.get("report-json"), inputs);
    StagedDir out(args.get("out"), "adjust", inputs);
    const std::vector<vorrask::RpcModel> models =
        read_models(args.positional(), 1, read_options(args));
    Input in = open_input(points_path);
    vorrask::Block block = vorrask::read_block(*in.stream, in.name, true);
    vorrask::attach_models(block, models);
    const bool progress = !args.has("quiet") && isatty(STDERR_FILENO);
    const AdjustResult result =
        adjust_block(block, model, progress ? show_iteration : nullptr, options);
    write_adjustment(out.path(), block, result);
    std::string folds;
    if (exporting) {
        std::vector<std::string> names;
        for (const ImageResult& im : result.images) names.push_back(im.out_name);
        const std::vector<std::string> sidecars = sidecar_names(names, export_as);
        for (size_t j = 0; j < models.size(); ++j) {
            vorrask::RpcModel corrected = models[j];
            corrected.rpc = result.corrected[j];
            const vorrask::FoldReport report =
                export_model(corrected, out.file(sidecars[j]), export_as);
            folds += "vorrask adjust: " + fold_summary(sidecars[j], corrected, report) + "\n";
        }
    }
    out.commit();
    std::cerr << folds;
    if (args.has("report-json")) {
        const std::string report = args.get("report-json");
        std::ofstream json(report);
        json << report_json(block, result);
        json.close();
        if (!json) throw WorkError(report + ": cannot write");
    }
    std::cout << summary_text(result) << "wrote " << out.target()
              << ": corrected RPC files"
              << (exporting ? std::string(" (also as ") + vorrask::format_name(export_as) + ")" : "")
              << ", points.csv, residuals_<name>.svg, overview.svg, summary.txt, summary.json\n";
    finish_standard_output("the summary (it is in " + out.target() + "/summary.txt)");
    return kExitOk;
}

}  // namespace vtool
