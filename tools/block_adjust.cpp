#include "block_adjust.h"

#include <cctype>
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

namespace vtool {

namespace {

// An image's name: its file's stem, without the "_rpc" that names a text
// sidecar's image (x_RPC.TXT beside x.tif).
std::string image_stem(const std::string& p) {
    const std::filesystem::path path(p);
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string stem = path.stem().string();
    constexpr size_t kSidecarSuffix = 4;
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
        names.push_back(ext == ".rpc" ? path.filename().string() : image_stem(p) + ".rpc");
        if (!seen.insert(names.back()).second) clash = true;
    }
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
        if (stems.back().empty()) stems.back() = "image";
        ++uses[stems.back()];
    }
    std::vector<std::string> names = stems;
    std::set<std::string> seen;
    bool unique = true;
    for (size_t j = 0; j < names.size(); ++j) {
        if (uses[stems[j]] > 1) names[j] += "_" + std::to_string(j);
        unique &= seen.insert(names[j]).second;
    }
    if (!unique)
        for (size_t j = 0; j < names.size(); ++j) names[j] = stems[j] + "_" + std::to_string(j);
    return names;
}

}  // namespace

const char* model_name(CorrectionModel model) {
    return model == CorrectionModel::Shift ? "shift" : "affine";
}

AdjustResult adjust_block(const vorrask::Block& block, CorrectionModel model,
                          const std::function<void(const vorrask::AdjustIteration&)>& on_iteration,
                          const AdjustOptions& options) {
    vorrask::BlockAdjustOptions run;
    run.model = model;
    run.floating = options.floating;
    run.on_iteration = on_iteration;
    const vorrask::BlockAdjustment adjusted = vorrask::adjust(block, run);

    AdjustResult result;
    result.model = model;
    result.options = options;
    result.control_points = adjusted.control_points;
    result.sigma0 = adjusted.sigma0;
    std::vector<std::string> paths;
    for (const vorrask::BlockImage& im : block.images) paths.push_back(im.model.source);
    const std::vector<std::string> names = output_names(paths);
    const std::vector<std::string> plots = plot_names(paths);
    for (size_t j = 0; j < adjusted.images.size(); ++j) {
        const vorrask::AdjustedImage& a = adjusted.images[j];
        result.corrected.push_back(a.corrected);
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
        p.input = &block.points[k];
        p.lat = a.lat, p.lon = a.lon, p.h = a.h;
        p.sigma_lat = a.sigma_lat, p.sigma_lon = a.sigma_lon, p.sigma_h = a.sigma_h;
        p.gross_error = a.gross_error;
        result.points.push_back(p);
    }
    result.adjustment = adjusted;
    return result;
}

std::string summary_text(const AdjustResult& result) {
    std::ostringstream out;
    char line[512];
    std::snprintf(line, sizeof(line), "%s adjustment: %zu images, %zu points, sigma0 %.4f px\n",
                  model_name(result.model), result.images.size(), result.points.size(),
                  result.sigma0);
    out << line;
    if (result.control_points == 0)
        out << "floating block: no control points, so the ground coordinates are not tied to "
               "any datum and may be off by kilometres; the corrections fit the images to one "
               "another only\n";
    const double noise = result.options.expected_noise_px;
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
    const char* const row = "%5s  %10.4f  %11.4e  %11.4e  %11.4f  %11.4e  %11.4e\n";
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
    std::vector<std::string> flagged;
    for (const AdjustedPoint& p : result.points)
        if (p.gross_error) flagged.push_back(p.input->id);
    out << "gross errors flagged: " << flagged.size();
    for (size_t i = 0; i < flagged.size(); ++i) out << (i ? ", " : " (") << flagged[i];
    out << (flagged.empty() ? "\n" : ")\n");
    const vorrask::CheckPointErrors& cp = result.adjustment.check_points;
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

ArrowStyle style_of(const AdjustedPoint& p) {
    return p.gross_error                          ? ArrowStyle::flagged
           : p.input->kind == vorrask::PointKind::Control ? ArrowStyle::control
           : p.input->kind == vorrask::PointKind::Check  ? ArrowStyle::check
                                                 : ArrowStyle::tie;
}

void write_text(const std::string& name, const std::string& content) {
    std::ofstream out(name);
    out << content;
    out.close();
    if (!out) throw WorkError(name + ": cannot write");
}

// One residual picture per image, all at one scale, and the block's overview
// on the ground.
void write_plots(const std::string& dir, const vorrask::Block& block, const AdjustResult& result) {
    auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
    CLASS_RFM rfm;
    const size_t n_images = result.images.size();
    std::vector<std::vector<ResidualArrow>> arrows(n_images);
    std::vector<OverviewPoint> mean(result.points.size());
    const std::vector<vorrask::MeasurementResidual>& residuals = result.adjustment.residuals;
    for (size_t k = 0; k < result.points.size(); ++k) {
        const AdjustedPoint& p = result.points[k];
        for (size_t i = block.point_start[k]; i < block.point_start[k + 1]; ++i) {
            const vorrask::BlockMeasurement& m = block.measurements[i];
            const size_t j = static_cast<size_t>(m.image);
            ResidualArrow a;
            a.sample = m.sample, a.line = m.line;
            a.ds = residuals[i].sample, a.dl = residuals[i].line;
            a.style = style_of(p);
            arrows[j].push_back(a);
            mean[k].ds += a.ds, mean[k].dl += a.dl;
        }
    }
    std::vector<ImageFrame> frames;
    for (const _rpc_2& rpc : result.corrected)
        frames.push_back({rpc.SAMP_OFF + rpc.SAMP_SCALE, rpc.LINE_OFF + rpc.LINE_SCALE});
    const ResidualScale scale = residual_scale(arrows, frames);
    std::vector<OverviewImage> footprints;
    for (size_t j = 0; j < n_images; ++j) {
        const _rpc_2& rpc = result.corrected[j];
        char title[512];
        std::snprintf(title, sizeof(title),
                      "image %zu (%s): residuals after the %s adjustment, rms %.3f px", j,
                      std::filesystem::path(result.images[j].path).filename().string().c_str(),
                      model_name(result.model),
                      result.images[j].rms_after);
        const ImageFrame& frame = frames[j];
        write_text(file(result.images[j].plot_name), residual_svg(title, frame, arrows[j], scale));
        // The footprint: the image corners on the ground at the model's mean height.
        OverviewImage im;
        im.name = result.images[j].name;
        for (auto [s, l] : {std::pair{0.0, 0.0}, {frame.samples, 0.0},
                            {frame.samples, frame.lines}, {0.0, frame.lines}}) {
            double lon = 0, lat = 0;
            rfm.SingleRayIntersectionRMF(rpc, s, l, &lon, &lat, rpc.HEIGHT_OFF);
            im.lon.push_back(lon), im.lat.push_back(lat);
        }
        footprints.push_back(im);
    }
    std::vector<OverviewPoint> points;
    for (size_t k = 0; k < result.points.size(); ++k) {
        const AdjustedPoint& p = result.points[k];
        OverviewPoint o = mean[k];
        const int n = static_cast<int>(block.measurements_of(k).size());
        o.ds = n ? o.ds / n : 0, o.dl = n ? o.dl / n : 0;
        o.lon = p.lon, o.lat = p.lat;
        o.style = style_of(p);
        points.push_back(o);
    }
    char title[256];
    std::snprintf(title, sizeof(title), "block of %zu images, %zu points: %s adjustment, sigma0 %.4f px",
                  n_images, result.points.size(), model_name(result.model), result.sigma0);
    write_text(file("overview.svg"), overview_svg(title, footprints, points, scale));
}

}  // namespace

void write_adjustment(const std::string& dir, const vorrask::Block& block, const AdjustResult& result) {
    auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
    CLASS_RFM rfm;
    for (size_t j = 0; j < result.images.size(); ++j)
        if (!rfm.WriteRPCParameters(file(result.images[j].out_name).c_str(),
                                    result.corrected[j]))
            throw AlreadyReported();

    std::ofstream points(file("points.csv"));
    points << "id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h,gross_error\n";
    for (const AdjustedPoint& p : result.points) {
        auto num = [](double v) { return format_number(v, -1); };
        points << p.input->id << ',' << vorrask::kind_name(p.input->kind) << ',' << num(p.lat) << ','
               << num(p.lon) << ',' << num(p.h) << ',' << num(p.sigma_lat) << ','
               << num(p.sigma_lon) << ',' << num(p.sigma_h) << ',' << (p.gross_error ? 1 : 0)
               << '\n';
    }
    points.close();
    if (!points) throw WorkError(file("points.csv") + ": cannot write");

    write_text(file("summary.txt"), summary_text(result));
    write_text(file("summary.json"), report_json(block, result));

    write_plots(dir, block, result);
}

}  // namespace vtool
