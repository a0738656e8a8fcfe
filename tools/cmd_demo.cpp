// vorrask demo: the whole workflow on the sample block in examples/.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include <vorrask/block.hpp>

#include "block_adjust.h"
#include "cli.h"
#include "commands.h"
#include "output_dir.h"
#include "rpc_inputs.h"
#include "simulator.h"
#include "standard_output.h"

namespace fs = std::filesystem;

namespace vtool {

namespace {

using vorrask_sim::Truth;
// Runs an adjustment on a block whose true corrections and coordinates are known, and shows how
// close it gets. run_demo reads the truth, the RPC files it lists and the block, measures the
// check points with the RPCs as delivered, then adjusts with each correction model and measures
// again. Images are matched by position throughout: the order of truth.files sets the order of the
// RPCs, which has to agree with block.images and truth.injected. Result files are written to a
// staged directory that is committed after both models have succeeded.
const char kHelp[] =
    "usage: vorrask demo [--data DIR] [--out DIR]\n"
    "\n"
    "Runs the whole workflow on the sample block (written by vorrask simulate):\n"
    "reads its RPC files and block file, adjusts it with the shift and the\n"
    "affine model, prints the corrections found next to the injected ones and\n"
    "the check-point errors in metres before and after (rays intersected with\n"
    "the RPCs as they came and as corrected), and writes the corrected RPC\n"
    "files, adjusted points and residual plots into DIR/shift and DIR/affine.\n"
    "\n"
    "  --data DIR   the sample block (default: the source tree's\n"
    "               examples/sample_block, else share/vorrask/sample_block\n"
    "               of the installation)\n"
    "  --out DIR    output directory (default: vorrask-demo)\n";

// The errors are in metres and cover the check points that were intersected; those that failed are
// counted apart and do not enter the figures. With no intersected point the errors stay 0, so read
// them together with points.
struct CheckErrors {
    size_t points = 0, failed = 0;
    double rms_horizontal = 0, rms_vertical = 0, max_horizontal = 0, max_vertical = 0;
};

// Intersects every check point's rays with the given records and compares
// with the true coordinates.
CheckErrors check_errors(const std::vector<_rpc_2>& rpcs, vorrask::Block block, const Truth& truth) {
    // The block is a copy, so swapping in other RPCs here leaves the caller's block as it was.
    // There must be no more records than block.images, and record j has to belong to image j.
    for (size_t j = 0; j < rpcs.size(); ++j) block.images[j].model.rpc = rpcs[j];
    // The whole block is intersected, not just the check points, so that found[k] lines up with
    // block.points[k].
    const std::vector<vorrask::PointIntersection> found = vorrask::intersect_points(block);
    CheckErrors e;
    double sum_h = 0, sum_v = 0;
    for (size_t k = 0; k < block.points.size(); ++k) {
        const vorrask::BlockPoint& p = block.points[k];
        if (p.kind != vorrask::PointKind::Check) continue;
        const auto t = truth.points.find(p.id);
        // A check point without an entry in the truth has nothing to be compared with and enters
        // neither points nor failed.
        if (t == truth.points.end()) continue;
        const vorrask::PointIntersection& x = found[k];
        if (x.status != vorrask::IntersectionStatus::Intersected) {
            ++e.failed;
            continue;
        }
        // Differences in degrees cannot be set against a height difference, so the offset is taken
        // in metres: the first two components are horizontal, the third is vertical.
        const std::array<double, 3> d =
            vorrask::ground_offset_metres(t->second.lat, t->second.lon, t->second.h, x.lat, x.lon, x.h);
        const double dh = std::hypot(d[1], d[0]);
        const double dv = std::fabs(d[2]);
        // Squares are summed here and the root is taken after the loop: horizontal errors of 3 and
        // 4 m give sqrt(25 / 2), about 3.54 m rms, with a maximum of 4 m.
        sum_h += dh * dh, sum_v += dv * dv;
        e.max_horizontal = std::max(e.max_horizontal, dh);
        e.max_vertical = std::max(e.max_vertical, dv);
        ++e.points;
    }
    // Without this test a block with no usable check point would divide 0 by 0 and print nan.
    if (e.points) {
        e.rms_horizontal = std::sqrt(sum_h / e.points);
        e.rms_vertical = std::sqrt(sum_v / e.points);
    }
    return e;
}

// The widths and the order, horizontal rms and max and then vertical rms and max, match the
// heading that run_demo prints above the rows; change them together.
std::string error_row(const char* label, const CheckErrors& e) {
    char line[256];
    std::snprintf(line, sizeof(line), "  %-22s %8.3f %8.3f     %8.3f %8.3f\n", label,
                  e.rms_horizontal, e.max_horizontal, e.rms_vertical, e.max_vertical);
    return line;
}

// How to read the tables above, printed after them.
const char kReading[] =
    "\nreading the tables:\n"
    "  The correction maps the RPC's own image point (samp_rpc, line_rpc) to the\n"
    "  measured one:  line   = CL0 + CLS*samp_rpc + (1+CLL)*line_rpc\n"
    "                 sample = CS0 + (1+CSS)*samp_rpc + CSL*line_rpc\n"
    "  CL0, CS0 are shifts in pixels; CLS, CLL, CSS, CSL have no unit (pixels of\n"
    "  correction per pixel of sample or line: 5e-5 moves a point 1 px across a\n"
    "  20000-pixel image). The shift model estimates CL0 and CS0 only.\n"
    "  Check points are not used by the adjustment: their errors measure it.\n"
    "  points.csv gives posterior sigmas; a control point's can be far below its\n"
    "  surveyed sigma, because control coordinates are weighted (10/sigma)^2\n"
    "  horizontally and (100/sigma)^2 vertically, 100 and 10000 times their\n"
    "  statistical weight, which holds them almost fixed.\n";

// Pairs image j of the result with truth.injected[j], so the truth needs an entry for every
// adjusted image. to_array and kNames are read with the same index k, which keeps each value
// beside its name.
std::string correction_table(const AdjustResult& r, const Truth& truth) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof(line), "%s adjustment: sigma0 %.3f px\n", model_name(r.model),
                  r.sigma0);
    out += line;
    out += "  image  parameter       injected          found\n";
    for (size_t j = 0; j < r.images.size(); ++j) {
        const vorrask::ImageCorrection& f = r.images[j].correction;
        const vorrask::ImageCorrection& i = truth.injected[j];
        double found[6], injected[6];
        f.to_array(found);
        i.to_array(injected);
        for (int k = 0; k < 6; ++k) {
            using P = vorrask::ImageCorrection;
            // The two shifts are pixels and read well with four decimals. The other terms are tiny
            // ratios: 2e-5 would show as 0.0000 in that format, so they are printed with an
            // exponent, as 2.0000e-05.
            const bool shift = k == P::CL0 || k == P::CS0;
            // The shift model estimates CL0 and CS0 alone, so a row for another term would set an
            // injected value beside one that was never estimated.
            if (r.model == CorrectionModel::Shift && !shift) continue;
            std::snprintf(line, sizeof(line),
                          shift ? "  %5zu  %-9s %14.4f %14.4f  px\n"
                                : "  %5zu  %-9s %14.4e %14.4e\n",
                          j, vorrask::ImageCorrection::kNames[k], injected[k], found[k]);
            out += line;
        }
    }
    return out;
}
// The sample block of the source tree the command was built from, or the
// one installed next to the command (bin/../share/vorrask/sample_block).
fs::path default_sample_block() {
    const fs::path built_from = VORRASK_EXAMPLES_DIR;
    std::error_code ec;
    // The overload with an error code yields false for a path that is missing or unreadable, where
    // the plain one could throw and end the search early.
    if (fs::is_directory(built_from, ec)) return built_from;
    // On Linux this link names the running executable. Where it does not exist, ec is set and the
    // installed location is not tried.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up drop the file name and its directory: /usr/bin/vorrask leads to
        // /usr/share/vorrask/sample_block.
        const fs::path installed = exe.parent_path().parent_path() / "share/vorrask/sample_block";
        if (fs::is_directory(installed, ec)) return installed;
    }
    // Returned even though it is no directory, so that run_demo can name a path in its error
    // message.
    return built_from;
}
}  // namespace

int run_demo(const Arguments& argv) {
    const Args args(argv, {{"data", "out"}, {}});
    if (args.help()) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (!args.positional().empty())
        throw UsageError("unexpected argument \"" + args.positional()[0] + "\"");
    const fs::path data = args.has("data") ? fs::path(args.get("data", "")) : default_sample_block();
    if (!fs::is_directory(data))
        throw WorkError(data.string() + ": no sample block there (give --data DIR, a directory "
                        "written by vorrask simulate)");
    // Files are written under out.path(), while out.target() is the name shown to the user; the
    // two are kept apart until commit().
    StagedDir out(args.get("out", "vorrask-demo"), "demo", {data.string()});

    Input truth_in = open_input((data / "truth.csv").string());
    const Truth truth = vorrask_sim::parse_truth(*truth_in.stream, truth_in.name);
    std::vector<std::string> paths;
    // The names in the truth are relative to the data directory. Their order becomes the image
    // index used everywhere below.
    for (const std::string& f : truth.files) paths.push_back((data / f).string());
    const std::vector<vorrask::RpcModel> models = read_models(paths, 2);
    std::vector<_rpc_2> rpcs;
    for (const vorrask::RpcModel& m : models) rpcs.push_back(m.rpc);
    Input block_in = open_input((data / "block.csv").string());
    vorrask::Block block = vorrask::read_block(*block_in.stream, block_in.name, true);
    // Has to come before check_errors and adjust_block, which work on the models held by the
    // block's images.
    vorrask::attach_models(block, models);

    size_t kinds[3] = {0, 0, 0};
    // The enum value is the index, and the line printed below takes 0 as control, 1 as tie and 2
    // as check. A change in the order of PointKind would mislabel the counts.
    for (const vorrask::BlockPoint& p : block.points) ++kinds[static_cast<int>(p.kind)];
    std::cout << "sample block " << data.string() << ": " << rpcs.size() << " images, "
              << block.points.size() << " points (" << kinds[0] << " control, " << kinds[2]
              << " check, " << kinds[1] << " tie), " << block.measurements.size()
              << " measurements\n\n";

    // Uses the RPCs as read, to give the row that both adjusted models are compared with.
    const CheckErrors before = check_errors(rpcs, block, truth);
    std::string errors = error_row("RPCs as delivered", before);
    for (CorrectionModel model : {CorrectionModel::Shift, CorrectionModel::Affine}) {
        const AdjustResult r = adjust_block(block, model);
        const fs::path dir = fs::path(out.path()) / model_name(model);
        // Makes a single level, so the staged directory itself must already exist at this point.
        fs::create_directory(dir);
        write_adjustment(dir.string(), block, r);
        std::cout << correction_table(r, truth) << '\n';
        // The error rows are collected while the correction tables print, so that all three rows
        // can stand together under one heading afterwards.
        errors += error_row((std::string("after ") + model_name(model)).c_str(),
                            check_errors(r.corrected, block, truth));
    }
    std::cout << "check points (" << before.points
              << "), intersected and compared with the truth, metres:\n"
              << "                         horizontal rms / max   vertical rms / max\n"
              << errors;
    // Comes after both models are written and before the target paths are printed; an exception
    // earlier leaves this function without a commit.
    out.commit();
    std::cout << "\ncorrected RPC files, points.csv, residual plots (residuals_<image>.svg, "
                 "overview.svg), summary.txt and summary.json:\n  "
              << (fs::path(out.target()) / "shift").string() << "\n  "
              << (fs::path(out.target()) / "affine").string() << '\n'
              << kReading;
    finish_standard_output("the report");
    return kExitOk;
}

}  // namespace vtool
