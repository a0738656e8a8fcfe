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
#include "vorrask/point_record.hpp"
#include "vorrask/record_checks.hpp"

namespace vtool {

namespace {

_rpc_2 without_correction(_rpc_2 rpc) {
    vorrask::ImageCorrection::clear(rpc);
    return rpc;
}

std::string where(const std::string& file, long line) {
    return file + ":" + std::to_string(line) + ": ";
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
        std::string stem = path.stem().string();
        // A text sidecar names its image before "_rpc" (x_RPC.TXT beside x.tif).
        constexpr size_t kSidecarSuffix = 4;
        if (ext == ".txt" && stem.size() > kSidecarSuffix) {
            std::string tail = stem.substr(stem.size() - kSidecarSuffix);
            for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (tail == "_rpc") stem.resize(stem.size() - kSidecarSuffix);
        }
        names.push_back(ext == ".rpc" ? path.filename().string() : stem + ".rpc");
        if (!seen.insert(names.back()).second) clash = true;
    }
    if (clash)
        for (size_t i = 0; i < names.size(); ++i)
            names[i] = "image" + std::to_string(i) + "_" + names[i];
    return names;
}

double rms(double sum_sq, size_t n) { return n ? std::sqrt(sum_sq / n) : 0.0; }

// A singular block or overflowing weights leave infinities or NaNs in the
// solution: refused, naming the first, so that nothing of it is written.
void check_finite(const std::vector<_rpc_2>& corrected, const std::vector<POINT_STRUCT>& records,
                  double sigma0, const Block& block, const std::string& block_name) {
    auto fail = [&](const std::string& what, double v) {
        throw WorkError(block_name + ": the adjustment has no finite solution (" + what + " is " +
                        format_number(v, -1) + "): the block is singular or its weights "
                        "overflow; nothing was written");
    };
    if (!std::isfinite(sigma0)) fail("sigma0", sigma0);
    for (size_t j = 0; j < corrected.size(); ++j) {
        double values[vorrask::ImageCorrection::kCount];
        vorrask::ImageCorrection::of(corrected[j]).to_array(values);
        for (int k = 0; k < vorrask::ImageCorrection::kCount; ++k)
            if (!std::isfinite(values[k]))
                fail(vorrask::ImageCorrection::kNames[k] + std::string(" of image ") +
                         std::to_string(j),
                     values[k]);
    }
    for (size_t k = 0; k < records.size(); ++k) {
        const POINT_STRUCT& r = records[k];
        const double values[6] = {r.lat, r.lon, r.h, r.sigma_lat, r.sigma_lon, r.sigma_h};
        static const char* const kNames[6] = {"lat", "lon", "h", "sigma_lat", "sigma_lon", "sigma_h"};
        for (int i = 0; i < 6; ++i)
            if (!std::isfinite(values[i])) fail(kNames[i] + (" of point " + block.points[k].id), values[i]);
    }
}

}  // namespace

const char* model_name(CorrectionModel model) {
    return model == CorrectionModel::Shift ? "shift" : "affine";
}

AdjustResult adjust_block(const std::vector<std::string>& rpc_paths,
                          const std::vector<_rpc_2>& rpcs, const Block& block,
                          const std::string& block_name, CorrectionModel model,
                          const std::function<void(const vorrask::AdjustIteration&)>& on_iteration,
                          const AdjustOptions& options) {
    const size_t n_images = rpcs.size();
    for (size_t j = 0; j < n_images; ++j) {
        const std::string problem = vorrask::rpc_record_problem(rpcs[j]);
        if (!problem.empty()) throw WorkError(rpc_paths[j] + ": field " + problem);
    }
    std::map<std::string, size_t> index;
    for (size_t k = 0; k < block.points.size(); ++k) index[block.points[k].id] = k;

    std::vector<POINT_STRUCT> records(block.points.size());
    for (size_t k = 0; k < records.size(); ++k) {
        POINT_STRUCT& r = records[k];
        r = vorrask::blank_point();
        const BlockPoint& p = block.points[k];
        // Check points are estimated like tie points and compared afterwards.
        r.kind = p.kind == PointKind::control ? vorrask::kControlPoint : vorrask::kTiePoint;
        r.lat = p.lat, r.lon = p.lon, r.h = p.h;
        r.sigma_lat = p.sigma_lat, r.sigma_lon = p.sigma_lon, r.sigma_h = p.sigma_h;
    }
    std::vector<size_t> per_point(records.size(), 0), per_image(n_images, 0);
    for (const BlockMeasurement& m : block.measurements) {
        if (m.image >= static_cast<long>(n_images))
            throw WorkError(where(block_name, m.line_no) + "field image \"" +
                            std::to_string(m.image) + "\": expected an image index below " +
                            std::to_string(n_images) + " (the number of RPC files)");
        const size_t k = index.at(m.point);
        records[k].sample[m.image] = m.sample;
        records[k].line[m.image] = m.line;
        ++per_point[k];
        ++per_image[m.image];
    }
    size_t controls = 0;
    CLASS_RFM rfm;
    std::vector<_rpc_2> bare;
    for (const _rpc_2& r : rpcs) bare.push_back(without_correction(r));
    for (size_t k = 0; k < records.size(); ++k) {
        const BlockPoint& p = block.points[k];
        if (p.kind == PointKind::control) {
            ++controls;
            continue;
        }
        if (per_point[k] < 2)
            throw WorkError(where(block_name, p.line_no) + "field id \"" + p.id + "\": a " +
                            kind_name(p.kind) + " point needs measurements in at least two "
                            "images, found " + std::to_string(per_point[k]));
        if (p.has_coords) continue;
        // No start coordinates: intersect the rays of the bare model.
        std::vector<_rpc_2> images;
        std::vector<double> s, l;
        for (size_t j = 0; j < n_images; ++j)
            if (vorrask::is_measured(records[k], static_cast<int>(j))) {
                images.push_back(bare[j]);
                s.push_back(records[k].sample[j]);
                l.push_back(records[k].line[j]);
            }
        double lon = 0, lat = 0, h = 0;
        if (!rfm.SpaceIntersectionRMF(static_cast<int>(images.size()), images.data(), s.data(),
                                      l.data(), &lon, &lat, &h, nullptr))
            throw WorkError(where(block_name, p.line_no) + "fields lat, lon, h are empty: "
                            "expected start coordinates (the rays of point \"" + p.id +
                            "\" do not intersect)");
        records[k].lat = lat, records[k].lon = lon, records[k].h = h;
    }
    for (size_t j = 0; j < n_images; ++j)
        if (per_image[j] < static_cast<size_t>(vorrask::least_measurements(model)))
            throw WorkError(block_name + ": image " + std::to_string(j) + " (" + rpc_paths[j] +
                            ") has " + std::to_string(per_image[j]) +
                            " measurements: expected at least " +
                            std::to_string(vorrask::least_measurements(model)) + " for the " +
                            model_name(model) + " model");
    if (controls == 0 && !options.floating)
        throw WorkError(block_name + ": no control points: the block would float (its ground "
                        "position follows the tie points' start values, off by kilometres); "
                        "add control points, or give --floating to adjust it as a floating block");
    const size_t rows = 2 * block.measurements.size() + 3 * controls;
    const size_t unknowns =
        static_cast<size_t>(vorrask::correction_parameters(model)) * n_images + 3 * records.size();
    if (rows <= unknowns)
        throw WorkError(block_name + ": " + std::to_string(rows) + " observations for " +
                        std::to_string(unknowns) +
                        " unknowns: expected more observations than unknowns");

    AdjustResult result;
    result.model = model;
    result.options = options;
    result.control_points = controls;
    result.corrected = rpcs;
    vorrask::AdjustOptions run;
    run.model = model;
    run.on_iteration = on_iteration;
    vorrask::AdjustOutcome outcome;
    if (!vorrask::adjust_block(static_cast<int>(n_images), result.corrected.data(),
                               static_cast<int>(records.size()), records.data(), run, &outcome))
        throw WorkError(block_name + ": the block adjustment failed");
    result.sigma0 = outcome.sigma0;
    result.correction_sigma = outcome.correction_sigma;
    check_finite(result.corrected, records, result.sigma0, block, block_name);

    for (size_t k = 0; k < records.size(); ++k) {
        const POINT_STRUCT& r = records[k];
        AdjustedPoint a;
        a.input = &block.points[k];
        a.lat = r.lat, a.lon = r.lon, a.h = r.h;
        a.sigma_lat = r.sigma_lat, a.sigma_lon = r.sigma_lon, a.sigma_h = r.sigma_h;
        a.gross_error = r.gross_error != 0;
        result.points.push_back(a);
    }
    const std::vector<std::string> names = output_names(rpc_paths);
    std::vector<double> before(n_images, 0), after(n_images, 0);
    for (const BlockMeasurement& m : block.measurements) {
        const AdjustedPoint& a = result.points[index.at(m.point)];
        double s = 0, l = 0;
        rfm.BackProjectionRMF(bare[m.image], &s, &l, a.lon, a.lat, a.h);
        before[m.image] += (m.sample - s) * (m.sample - s) + (m.line - l) * (m.line - l);
        rfm.BackProjectionRMF(result.corrected[m.image], &s, &l, a.lon, a.lat, a.h);
        after[m.image] += (m.sample - s) * (m.sample - s) + (m.line - l) * (m.line - l);
    }
    for (size_t j = 0; j < n_images; ++j) {
        ImageResult img;
        img.path = rpc_paths[j];
        img.out_name = names[j];
        img.correction = vorrask::ImageCorrection::of(result.corrected[j]);
        img.measurements = per_image[j];
        img.rms_before = rms(before[j], per_image[j]);
        img.rms_after = rms(after[j], per_image[j]);
        result.images.push_back(img);
    }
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
    if (result.sigma0 > kSigma0WarningRatio * noise) {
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
        << "image         CL0          CLS          CLL          CS0          CSS          CSL\n";
    for (size_t j = 0; j < result.images.size(); ++j) {
        const vorrask::ImageCorrection& c = result.images[j].correction;
        std::snprintf(line, sizeof(line), "%5zu  %10.4f  %11.4e  %11.4e  %11.4f  %11.4e  %11.4e\n",
                      j, c.cl0, c.cls, c.cll, c.cs0, c.css, c.csl);
        out << line;
    }
    std::vector<std::string> flagged;
    for (const AdjustedPoint& p : result.points)
        if (p.gross_error) flagged.push_back(p.input->id);
    out << "gross errors flagged: " << flagged.size();
    for (size_t i = 0; i < flagged.size(); ++i) out << (i ? ", " : " (") << flagged[i];
    out << (flagged.empty() ? "\n" : ")\n");
    return out.str();
}

namespace {

ArrowStyle style_of(const AdjustedPoint& p) {
    return p.gross_error                          ? ArrowStyle::flagged
           : p.input->kind == PointKind::control ? ArrowStyle::control
           : p.input->kind == PointKind::check   ? ArrowStyle::check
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
void write_plots(const std::string& dir, const Block& block, const AdjustResult& result,
                 const std::map<std::string, const AdjustedPoint*>& by_id) {
    auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
    CLASS_RFM rfm;
    const size_t n_images = result.images.size();
    std::vector<std::vector<ResidualArrow>> arrows(n_images);
    std::map<const AdjustedPoint*, OverviewPoint> mean;
    std::map<const AdjustedPoint*, int> seen;
    for (const BlockMeasurement& m : block.measurements) {
        const size_t j = static_cast<size_t>(m.image);
        if (j >= n_images) continue;
        const AdjustedPoint& p = *by_id.at(m.point);
        double s = 0, l = 0;
        rfm.BackProjectionRMF(result.corrected[j], &s, &l, p.lon, p.lat, p.h);
        ResidualArrow a;
        a.sample = m.sample, a.line = m.line;
        a.ds = m.sample - s, a.dl = m.line - l;
        a.style = style_of(p);
        arrows[j].push_back(a);
        OverviewPoint& o = mean[&p];
        o.ds += a.ds, o.dl += a.dl;
        ++seen[&p];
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
                      result.images[j].out_name.c_str(), model_name(result.model),
                      result.images[j].rms_after);
        const ImageFrame& frame = frames[j];
        write_text(file("residuals_" + std::to_string(j) + ".svg"),
                   residual_svg(title, frame, arrows[j], scale));
        // The footprint: the image corners on the ground at the model's mean height.
        OverviewImage im;
        im.name = std::to_string(j);
        for (auto [s, l] : {std::pair{0.0, 0.0}, {frame.samples, 0.0},
                            {frame.samples, frame.lines}, {0.0, frame.lines}}) {
            double lon = 0, lat = 0;
            rfm.SingleRayIntersectionRMF(rpc, s, l, &lon, &lat, rpc.HEIGHT_OFF);
            im.lon.push_back(lon), im.lat.push_back(lat);
        }
        footprints.push_back(im);
    }
    std::vector<OverviewPoint> points;
    for (const AdjustedPoint& p : result.points) {
        OverviewPoint o = mean[&p];
        const int n = seen[&p];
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

void write_adjustment(const std::string& dir, const Block& block, const AdjustResult& result) {
    auto file = [&](const std::string& name) { return (std::filesystem::path(dir) / name).string(); };
    CLASS_RFM rfm;
    for (size_t j = 0; j < result.images.size(); ++j)
        if (!rfm.WriteRPCParameters(file(result.images[j].out_name).c_str(),
                                    result.corrected[j]))
            throw AlreadyReported();

    std::ofstream points(file("points.csv"));
    points << "id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h,gross_error\n";
    std::map<std::string, const AdjustedPoint*> by_id;
    for (const AdjustedPoint& p : result.points) {
        by_id[p.input->id] = &p;
        auto num = [](double v) { return format_number(v, -1); };
        points << p.input->id << ',' << kind_name(p.input->kind) << ',' << num(p.lat) << ','
               << num(p.lon) << ',' << num(p.h) << ',' << num(p.sigma_lat) << ','
               << num(p.sigma_lon) << ',' << num(p.sigma_h) << ',' << (p.gross_error ? 1 : 0)
               << '\n';
    }
    points.close();
    if (!points) throw WorkError(file("points.csv") + ": cannot write");

    write_text(file("summary.txt"), summary_text(result));
    write_text(file("summary.json"), report_json(result));

    write_plots(dir, block, result, by_id);
}

}  // namespace vtool
