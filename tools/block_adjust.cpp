/*
 * Turns the command's options into one run of the library's block adjustment, and the answer into
 * text, CSV, SVG and model files. adjust_block runs the solver and copies its result into an
 * AdjustResult, index for index with the block's images and points, then moves the full library
 * result in after them. The summary, the plots and points.csv only read that result, which lets
 * write_adjustment produce them at the same time. The result's points keep pointers into the
 * block, so the block has to stay alive and unmoved until the files are written.
 */
#include "block_adjust.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <functional>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cli.h"
#include "rpc_inputs.h"
#include "adjust_report.h"
#include "svg_plot.h"

#include <vorrask/block_report.hpp>
#include <vorrask/threads.hpp>

namespace vtool {

namespace {

// An image's name: its file's stem, without the "_rpc" that names a text
// sidecar's image (x_RPC.TXT beside x.tif).
std::string image_stem(const std::string& p) {
    const std::filesystem::path path(p);
    std::string ext = path.extension().string();
    // The cast to unsigned char is required: tolower is undefined for a negative char, which a
    // non-ASCII byte of a file name is where char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string stem = path.stem().string();
    constexpr size_t kSidecarSuffix = 4;
    // The strict size test spares a name that is nothing but the suffix: x_RPC.TXT gives x, while
    // _rpc.txt keeps its stem _rpc instead of becoming empty.
    if (ext == ".txt" && stem.size() > kSidecarSuffix) {
        std::string tail = stem.substr(stem.size() - kSidecarSuffix);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == "_rpc") stem.resize(stem.size() - kSidecarSuffix);
    }
    return stem;
}

std::vector<std::string> output_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    bool clash = false;
    for (const std::string& p : paths) {
        // The corrected model is written in the project's layout: a name that
        // says another container (x.RPB, x_rpc.txt, x.tif) would be misread by
        // tools that go by the name, so each of these inputs' models becomes x.rpc.
        const std::filesystem::path path(p);
        std::string ext = path.extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the comparison uses the lowered extension: X.RPC keeps its name as it is, while
        // x_RPC.TXT becomes x.rpc.
        names.push_back(ext == ".rpc" ? path.filename().string() : image_stem(p) + ".rpc");
        if (!seen.insert(names.back()).second) clash = true;
    }
    // Decided after the loop, because an early name cannot know that a later one will equal it.
    if (clash)
        for (size_t i = 0; i < names.size(); ++i)
            names[i] = "image" + std::to_string(i) + "_" + names[i];
    return names;
}

// The images' names in the plots: their stems, each shared one with
// "_<index>" after it. An index after the last "_" tells any two apart, so
// where that still meets another image's stem every name takes its index.
std::vector<std::string> plot_names(const std::vector<std::string>& paths) {
    std::vector<std::string> stems;
    std::map<std::string, int> uses;
    for (size_t j = 0; j < paths.size(); ++j) {
        stems.push_back(image_stem(paths[j]));
        // A path without a stem, such as an empty one, still needs something to name its plot by.
        if (stems.back().empty()) stems.back() = "image";
        ++uses[stems.back()];
    }
    std::vector<std::string> names = stems;
    std::set<std::string> seen;
    bool unique = true;
    for (size_t j = 0; j < names.size(); ++j) {
        // The stems a, a and a_1 show why the fallback exists: the shared stem gives a_0 and a_1,
        // the latter meets the third stem, unique turns false, and the loop below makes them a_0,
        // a_1 and a_1_2.
        if (uses[stems[j]] > 1) names[j] += "_" + std::to_string(j);
        unique &= seen.insert(names[j]).second;
    }
    if (!unique)
        for (size_t j = 0; j < names.size(); ++j) names[j] = stems[j] + "_" + std::to_string(j);
    return names;
}

}  // namespace

// Names each extra constraint that was in use, one line apiece. With none of them the text is
// empty, so summary_text can add it without a test.
std::string priors_text(const AdjustResult& result) {
    const AdjustOptions& o = result.options;
    std::string out;
    char line[512];
    if (o.priors) {
        std::string given;
        for (int f = 0; f < 6; ++f) {
            char v[64];
            // NaN marks a sigma left to its default, which the sentence below spells out. The six
            // entries follow the order of ImageCorrection::kNames.
            if (std::isnan(o.prior_sigma[f])) std::snprintf(v, sizeof(v), "default");
            else std::snprintf(v, sizeof(v), "%g", o.prior_sigma[f]);
            given += std::string(f ? ", " : "") + vorrask::ImageCorrection::kNames[f] + " " + v;
        }
        out += "priors on the corrections (sigma; default: CL0, CS0 the file's ERR_BIAS in pixels, "
               "10 px without it, linear terms 1e-4): " + given + "\n";
    }
    if (o.virtual_control_px > 0) {
        std::snprintf(line, sizeof(line), "virtual control points of the delivered RPCs: sigma %g px\n",
                      o.virtual_control_px);
        out += line;
    }
    if (!o.fixed_images.empty()) {
        out += "fixed images (held at their delivered RPCs):";
        for (const std::int32_t j : o.fixed_images) out += " " + std::to_string(j);
        out += "\n";
    }
    if (o.height_dem) {
        // The number of points is what the adjustment reported; the path and the sigma are what
        // was asked for.
        std::snprintf(line, sizeof(line), "DEM height prior: %zu points from %s, sigma %g m\n",
                      result.height_priors, o.dem_path.c_str(), o.height_sigma_m);
        out += line;
    }
    return out;
}

// Anything that is not Shift reads as affine, so a further model would need its own case here.
const char* model_name(CorrectionModel model) {
    return model == CorrectionModel::Shift ? "shift" : "affine";
}

// Copies the options into the library's form, lets the library adjust the block, and spreads the
// answer over the tool's own structures. The returned points refer to elements of block.points, so
// block must outlive the result and its points must not be reallocated meanwhile.
AdjustResult adjust_block(const vorrask::Block& block, CorrectionModel model,
                          const std::function<void(const vorrask::AdjustIteration&)>& on_iteration,
                          const AdjustOptions& options) {
    vorrask::BlockAdjustOptions run;
    run.model = model;
    run.floating = options.floating;
    run.priors = options.priors;
    run.prior_sigma = options.prior_sigma;
    run.virtual_control_px = options.virtual_control_px;
    run.fixed_images = options.fixed_images;
    run.height_dem = options.height_dem;
    run.height_sigma_m = options.height_sigma_m;
    run.robust = options.robust;
    vorrask::weigh_by_noise(run, options.expected_noise_px);
    run.max_iterations = options.max_iterations;
    run.factor_memory_mb = options.factor_memory_mb;
    run.on_iteration = on_iteration;
    vorrask::BlockAdjustment adjusted = vorrask::adjust(block, run);

    AdjustResult result;
    result.model = model;
    result.options = options;
    result.control_points = adjusted.control_points;
    result.sigma0 = adjusted.sigma0;
    result.engine = adjusted.engine;
    result.anchored = adjusted.anchored;
    result.iterations = adjusted.iterations;
    result.last_correction_change_px = adjusted.last_correction_change_px;
    result.last_point_change_m = adjusted.last_point_change_m;
    result.height_priors = adjusted.height_priors;
    result.flagged_measurements = adjusted.flagged_measurements;
    // paths, names and plots all share the index of block.images; the loop below relies on this
    // when it pairs them with adjusted.images.
    std::vector<std::string> paths;
    for (const vorrask::BlockImage& im : block.images) paths.push_back(im.model.source);
    const std::vector<std::string> names = output_names(paths);
    const std::vector<std::string> plots = plot_names(paths);
    for (size_t j = 0; j < adjusted.images.size(); ++j) {
        const vorrask::AdjustedImage& a = adjusted.images[j];
        result.corrected.push_back(a.corrected);
        result.prior_sigma.push_back(a.prior_sigma);
        result.fixed.push_back(a.fixed);
        ImageResult img;
        img.path = paths[j];
        img.out_name = names[j];
        img.name = plots[j];
        img.plot_name = "residuals_" + plots[j] + ".svg";
        img.correction = a.correction;
        img.measurements = a.measurements;
        img.rms_before = a.rms_before;
        img.rms_after = a.rms_after;
        result.images.push_back(img);
    }
    for (size_t k = 0; k < adjusted.points.size(); ++k) {
        const vorrask::AdjustedPoint& a = adjusted.points[k];
        AdjustedPoint p;
        // A pointer, not a copy: the summary, the plots and points.csv later read the point's id
        // or kind through it.
        p.input = &block.points[k];
        p.lat = a.lat, p.lon = a.lon, p.h = a.h;
        p.sigma_lat = a.sigma_lat, p.sigma_lon = a.sigma_lon, p.sigma_h = a.sigma_h;
        p.gross_error = a.gross_error;
        result.points.push_back(p);
    }
    // Moved last, since the loops above still read adjusted. From here the summary takes the
    // corrections' sigmas and the check point errors, and the plots take the residuals.
    result.adjustment = std::move(adjusted);
    return result;
}

std::string summary_text(const AdjustResult& result) {
    std::ostringstream out;
    char line[512];
    std::snprintf(line, sizeof(line), "%s adjustment: %zu images, %zu points, sigma0 %.4f px\n",
                  model_name(result.model), result.images.size(), result.points.size(),
                  result.sigma0);
    out << line;
    // The engines end differently: the dense one runs a set number of iterations, so its last
    // change is what tells how far it settled, whereas the sparse one stops on convergence and
    // also reports the last change of the ground points.
    if (result.engine == vorrask::AdjustEngine::Dense) {
        std::snprintf(line, sizeof(line),
                      "dense engine: %d iterations (the fixed count), last correction change %.3g px\n",
                      result.iterations, result.last_correction_change_px);
    } else {
        std::snprintf(line, sizeof(line),
                      "sparse engine: converged in %d iterations, last changes %.3g px and %.3g m\n",
                      result.iterations, result.last_correction_change_px,
                      result.last_point_change_m);
    }
    out << line;
    out << priors_text(result);
    // anchored is tested first because it too means a block without control points: testing the
    // count first would call a block floating although its priors hold it.
    if (result.anchored)
        out << "no control points: the priors hold the block where the delivered RPCs put it "
               "(its ground position is theirs, not a survey's)\n";
    else if (result.control_points == 0)
        out << "floating block: no control points, so the ground coordinates are not tied to "
               "any datum and may be off by kilometres; the corrections fit the images to one "
               "another only\n";
    const double noise = result.options.expected_noise_px;
    // The limit itself lies in the library. Crossing it only adds this text to the summary; the
    // adjustment still counts as done and its files are written.
    if (vorrask::sigma0_far_above_noise(result.sigma0, noise)) {
        std::snprintf(line, sizeof(line),
                      "WARNING: sigma0 %.4f px is far above the expected measurement noise of "
                      "%g px: measurements may be paired with the wrong images (name the images "
                      "in the block file) or hold gross errors\n",
                      result.sigma0, noise);
        out << line;
    }
    out << "image  measurements  rms before [px]  rms after [px]  file\n";
    for (size_t j = 0; j < result.images.size(); ++j) {
        const ImageResult& im = result.images[j];
        std::snprintf(line, sizeof(line), "%5zu  %12zu  %15.3f  %14.3f  %s\n", j,
                      im.measurements, im.rms_before, im.rms_after, im.path.c_str());
        out << line;
    }
    out << "corrections: line = CL0 + CLS*samp + (1+CLL)*line, "
           "sample = CS0 + (1+CSS)*samp + CSL*line\n"
           "(CL0, CS0 in pixels; under each image its posterior sigma)\n"
        << "image         CL0          CLS          CLL          CS0          CSS          CSL\n";
    // One format for the estimates and their sigmas, so that they line up column by column. The
    // first field is a string because it holds either the image's index or the word sigma.
    const char* const row = "%5s  %10.4f  %11.4e  %11.4e  %11.4f  %11.4e  %11.4e\n";
    // Read from the library's result, because adjust_block copies each correction into ImageResult
    // but not its sigmas.
    const std::vector<vorrask::AdjustedImage>& adjusted = result.adjustment.images;
    for (size_t j = 0; j < adjusted.size(); ++j) {
        double c[6];
        adjusted[j].correction.to_array(c);
        const std::array<double, 6>& s = adjusted[j].correction_sigma;
        std::snprintf(line, sizeof(line), row, std::to_string(j).c_str(), c[0], c[1], c[2], c[3],
                      c[4], c[5]);
        out << line;
        std::snprintf(line, sizeof(line), row, "sigma", s[0], s[1], s[2], s[3], s[4], s[5]);
        out << line;
    }
    // Collected before anything is printed, since their number stands in front of the list.
    std::vector<std::string> flagged;
    for (const AdjustedPoint& p : result.points)
        if (p.gross_error) flagged.push_back(p.input->id);
    out << "gross errors flagged: " << flagged.size();
    // The ids of a few hundred points at most; points.csv has every flag.
    constexpr size_t kListed = 200;
    // The bracket opened before the first id is closed below only if there was one. With 203
    // flagged points, 200 ids are listed, then "3 more in points.csv", and the number in front is
    // still 203.
    for (size_t i = 0; i < flagged.size() && i < kListed; ++i) out << (i ? ", " : " (") << flagged[i];
    if (flagged.size() > kListed) out << ", ... (" << flagged.size() - kListed << " more in points.csv)";
    out << (flagged.empty() ? "\n" : ")\n");
    if (result.options.robust)
        out << "measurements flagged by the robust reweighting: " << result.flagged_measurements
            << "\n";
    const vorrask::CheckPointErrors& cp = result.adjustment.check_points;
    // Without check points there are no errors to tabulate, so the summary ends here.
    if (cp.count == 0) {
        out << "check points: none with surveyed coordinates\n";
        return out.str();
    }
    std::snprintf(line, sizeof(line),
                  "check points: %zu, adjusted minus surveyed [m], rms and largest absolute\n"
                  "                  east       north          up\n"
                  "  rms      %10.3f  %10.3f  %10.3f\n"
                  "  largest  %10.3f  %10.3f  %10.3f\n",
                  cp.count, cp.rms[0], cp.rms[1], cp.rms[2], cp.largest[0], cp.largest[1],
                  cp.largest[2]);
    out << line;
    return out.str();
}

namespace {

// The flag outranks the kind: a control point with a gross error is drawn as flagged, and a
// flagged tie point does not count among the ties that write_plots thins out.
ArrowStyle style_of(const AdjustedPoint& p) {
    return p.gross_error                          ? ArrowStyle::flagged
           : p.input->kind == vorrask::PointKind::Control ? ArrowStyle::control
           : p.input->kind == vorrask::PointKind::Check  ? ArrowStyle::check
                                                 : ArrowStyle::tie;
}

// Closes before testing, because buffered bytes may be written only at the close and a failure
// then shows in the stream's state. The same test catches a file that could not be opened.
void write_text(const std::string& name, const std::string& content) {
    std::ofstream out(name);
    out << content;
    out.close();
    if (!out) throw WorkError(name + ": cannot write");
}

// One residual picture per image (for blocks of up to kPlotImagesUpTo
// images, or when asked), all at one scale, and the block's overview on the
// ground; the overview of a large block shows a thinned set of its tie
// points (every control, check and flagged point, and tie points evenly
// spread) so that it stays readable and small.
constexpr size_t kOverviewTiePoints = 20000;

// Gathers the residuals by image and by point, thins the tie points, and settles the scale before
// drawing, since the first picture already needs the scale that all of them share.
void write_plots(const std::string& dir, const vorrask::Block& block, const AdjustResult& result) {
    auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
    CLASS_RFM rfm;
    const size_t n_images = result.images.size();
    const bool per_image = n_images <= kPlotImagesUpTo || result.options.all_plots;
    // Without pictures per image a single list remains, filled further down with mean residuals
    // just to find the scale.
    std::vector<std::vector<ResidualArrow>> arrows(per_image ? n_images : 1);
    std::vector<OverviewPoint> mean(result.points.size());
    const std::vector<vorrask::MeasurementResidual>& residuals = result.adjustment.residuals;
    for (size_t k = 0; k < result.points.size(); ++k) {
        const AdjustedPoint& p = result.points[k];
        // point_start[k] to point_start[k + 1] bounds the measurements of point k, so that array
        // needs one entry more than there are points. residuals runs parallel to
        // block.measurements and is read with the same index.
        for (size_t i = block.point_start[k]; i < block.point_start[k + 1]; ++i) {
            const vorrask::BlockMeasurement& m = block.measurements[i];
            const size_t j = static_cast<size_t>(m.image);
            ResidualArrow a;
            a.sample = m.sample, a.line = m.line;
            a.ds = residuals[i].sample, a.dl = residuals[i].line;
            a.style = style_of(p);
            if (per_image) arrows[j].push_back(a);
            // These are sums until the loop over the points divides them by the number of
            // measurements.
            mean[k].ds += a.ds, mean[k].dl += a.dl;
        }
    }
    // Offset plus scale serves as the far edge of an image: an offset of 5000 and a scale of 5000
    // give a frame 10000 wide.
    std::vector<ImageFrame> frames;
    for (const _rpc_2& rpc : result.corrected)
        frames.push_back({rpc.SAMP_OFF + rpc.SAMP_SCALE, rpc.LINE_OFF + rpc.LINE_SCALE});
    std::vector<OverviewPoint> points;
    size_t ties = 0;
    for (const AdjustedPoint& p : result.points) ties += style_of(p) == ArrowStyle::tie;
    // Rounded up, so that the ties shown stay within the limit: 50000 ties give (50000 + 19999) /
    // 20000 = 3, and every third leaves 16667. Up to 20000 ties the step is 1 and all are kept.
    const size_t every = ties > kOverviewTiePoints ? (ties + kOverviewTiePoints - 1) / kOverviewTiePoints : 1;
    size_t tie_seen = 0;
    for (size_t k = 0; k < result.points.size(); ++k) {
        const AdjustedPoint& p = result.points[k];
        OverviewPoint o = mean[k];
        const int n = static_cast<int>(block.measurements_of(k).size());
        // A point without measurements gets a zero residual instead of a division by zero.
        o.ds = n ? o.ds / n : 0, o.dl = n ? o.dl / n : 0;
        o.lon = p.lon, o.lat = p.lat;
        o.style = style_of(p);
        // The style test comes first so that tie_seen advances for tie points only. With a step of
        // 3, ties 0, 3 and 6 are kept; points of another style always pass.
        if (o.style == ArrowStyle::tie && tie_seen++ % every != 0) continue;
        points.push_back(o);
    }
    if (!per_image) {
        // The scale from the mean residuals the overview draws.
        for (const OverviewPoint& o : points) {
            ResidualArrow a;
            a.ds = o.ds, a.dl = o.dl;
            arrows[0].push_back(a);
        }
    }
    // For a large block no frames are passed, as the arrows then hold means over several images
    // and belong to no single one.
    const ResidualScale scale = residual_scale(arrows, per_image ? frames : std::vector<ImageFrame>());
    std::vector<OverviewImage> footprints;
    for (size_t j = 0; j < n_images; ++j) {
        const _rpc_2& rpc = result.corrected[j];
        const ImageFrame frame{rpc.SAMP_OFF + rpc.SAMP_SCALE, rpc.LINE_OFF + rpc.LINE_SCALE};
        if (per_image) {
            char title[512];
            std::snprintf(title, sizeof(title),
                          "image %zu (%s): residuals after the %s adjustment, rms %.3f px", j,
                          std::filesystem::path(result.images[j].path).filename().string().c_str(),
                          model_name(result.model), result.images[j].rms_after);
            write_text(file(result.images[j].plot_name), residual_svg(title, frame, arrows[j], scale));
        }
        // The footprint: the image corners on the ground at the model's mean height.
        OverviewImage im;
        im.name = result.images[j].name;
        // The corners go round the image in turn, so that joining them in this order follows its
        // border and not a diagonal.
        for (auto [s, l] : {std::pair{0.0, 0.0}, {frame.samples, 0.0},
                            {frame.samples, frame.lines}, {0.0, frame.lines}}) {
            double lon = 0, lat = 0;
            // No terrain is consulted, so the outline can differ from the true one where the
            // ground lies far from HEIGHT_OFF.
            rfm.SingleRayIntersectionRMF(rpc, s, l, &lon, &lat, rpc.HEIGHT_OFF);
            im.lon.push_back(lon), im.lat.push_back(lat);
        }
        footprints.push_back(im);
    }
    char title[256];
    if (every > 1)
        std::snprintf(title, sizeof(title),
                      "block of %zu images, %zu points (every %zu-th tie point shown): %s "
                      "adjustment, sigma0 %.4f px",
                      n_images, result.points.size(), every, model_name(result.model), result.sigma0);
    else
        std::snprintf(title, sizeof(title), "block of %zu images, %zu points: %s adjustment, sigma0 %.4f px",
                      n_images, result.points.size(), model_name(result.model), result.sigma0);
    write_text(file("overview.svg"), overview_svg(title, footprints, points, scale));
}

// points.csv: its rows formatted on threads, a piece of them each, and
// written in their order.
void write_points(const std::string& path, const AdjustResult& result) {
    constexpr size_t kPiece = 8192;
    const size_t n = result.points.size();
    // Rounded up so that a part piece gets its slot: 20000 points give 3 pieces of 8192, 8192 and
    // 3616 rows. The vector has its final size before the loop, so each task appends to its own
    // string without a lock.
    std::vector<std::string> pieces((n + kPiece - 1) / kPiece);
    const long count = static_cast<long>(pieces.size());
    // An exception may not leave an OpenMP task, so running out of memory is passed on as a flag
    // and thrown again after the loop, whose tasks have all finished by then.
    std::atomic<bool> no_room{false};
#pragma omp taskloop grainsize(1) shared(pieces, no_room, result)
    for (long c = 0; c < count; ++c) {
        try {
            std::string& text = pieces[static_cast<size_t>(c)];
            auto num = [&](double v) {
                // A point the robust cut left with too few rays has no sigmas: empty.
                if (std::isfinite(v)) append_number(text, v, -1);
                // The comma follows even where the number is left out, which keeps gross_error in
                // the ninth column.
                text += ',';
            };
            // Piece 1 holds points 8192 to 16383; the test against n ends the last piece where the
            // points end.
            for (size_t k = static_cast<size_t>(c) * kPiece; k < n && k < static_cast<size_t>(c + 1) * kPiece; ++k) {
                const AdjustedPoint& p = result.points[k];
                text += p.input->id;
                text += ',';
                text += vorrask::kind_name(p.input->kind);
                text += ',';
                for (double v : {p.lat, p.lon, p.h, p.sigma_lat, p.sigma_lon, p.sigma_h}) num(v);
                text += p.gross_error ? "1\n" : "0\n";
            }
        } catch (const std::bad_alloc&) {
            no_room = true;
        }
    }
    if (no_room) throw std::bad_alloc();
    std::ofstream points(path);
    points << "id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h,gross_error\n";
    for (std::string& piece : pieces) {
        points << piece;
        // Swapping with an empty string gives the piece's memory back at once, whereas clear could
        // keep its capacity until the whole table is written.
        std::string().swap(piece);
    }
    points.close();
    if (!points) throw WorkError(path + ": cannot write");
}

}  // namespace

// Everything on threads at once: the corrected models (each file still
// written whole or not at all: synced, then renamed into place), whose
// syncs overlap one another and the formatting of the points, the report
// and the plots. After a model's failure (reported by the writer) no
// further model is begun; the failures are then raised in the order the
// files are listed.
void write_adjustment(const std::string& dir, const vorrask::Block& block, const AdjustResult& result) {
    auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
    const long n = static_cast<long>(result.images.size());
    std::atomic<bool> model_failed{false};
    // Each of the four tasks writes only its own slot, so the array needs no lock.
    std::exception_ptr failed[4];  // points.csv, summary.txt, summary.json, the plots
    // Holds a writer's exception inside its task and keeps it for the calling thread, so one
    // file's failure does not stop the other three.
    auto run = [&](int i, const std::function<void()>& write) {
        try {
            write();
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
#pragma omp parallel num_threads(std::max(1, vorrask::thread_count_now()))
#pragma omp single
    {
#pragma omp task
        // The taskloop inside write_points is shared out to this same team, so its rows are
        // formatted by whichever threads are free.
        run(0, [&] { write_points(file("points.csv"), result); });
#pragma omp task
        run(1, [&] { write_text(file("summary.txt"), summary_text(result)); });
#pragma omp task
        run(2, [&] { write_text(file("summary.json"), report_json(block, result)); });
#pragma omp task
        run(3, [&] { write_plots(dir, block, result); });
        for (long j = 0; j < n; ++j) {
#pragma omp task firstprivate(j)
            {
                // The task has its own copy of j, since the loop may have moved on by the time it
                // runs.
                const size_t i = static_cast<size_t>(j);
                CLASS_RFM rfm;
                // The flag is read first, so after a failure the tasks not yet begun end without
                // writing; models already under way run to their end.
                if (!model_failed.load() &&
                    !rfm.WriteRPCParameters(file(result.images[i].out_name).c_str(), result.corrected[i]))
                    model_failed = true;
            }
        }
    }
    // The parallel region ends only when its tasks are done, so the flag and the slots are final
    // here. A failed model is raised ahead of anything kept in failed.
    if (model_failed) throw AlreadyReported();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace vtool
