#include "adjust_report.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cli.h"
#include "json_text.h"

namespace vtool {

namespace {

std::string fields(const double v[6]) {
    std::string out = "{";
    for (int f = 0; f < 6; ++f)
        out += std::string(f ? ", " : "") + json_string(vorrask::ImageCorrection::kNames[f]) +
               ": " + json_number(v[f]);
    return out + "}";
}

// Errors of the check points, adjusted minus surveyed, in metres.
struct CheckStats {
    size_t count = 0;
    double sq[3] = {0, 0, 0}, largest[3] = {0, 0, 0};  // east, north, up
};

CheckStats check_stats(const AdjustResult& r) {
    CheckStats s;
    for (const AdjustedPoint& p : r.points) {
        if (p.input->kind != vorrask::PointKind::Check || !p.input->has_coords) continue;
        const std::array<double, 3> e = vorrask::ground_offset_metres(
            p.input->lat, p.input->lon, p.input->h, p.lat, p.lon, p.h);
        for (int c = 0; c < 3; ++c) {
            s.sq[c] += e[c] * e[c];
            s.largest[c] = std::fmax(s.largest[c], std::fabs(e[c]));
        }
        ++s.count;
    }
    return s;
}

// The priors asked for (the per-image values used are in each image's
// prior_sigma; a null entry took the default).
std::string priors_json(const AdjustResult& r) {
    const AdjustOptions& o = r.options;
    std::ostringstream out;
    out << "{\"prior_sigma\": ";
    if (o.priors) out << fields(o.prior_sigma.data());
    else out << "null";
    out << ", \"virtual_control_px\": " << json_number(o.virtual_control_px)
        << ", \"fixed_images\": [";
    for (size_t i = 0; i < o.fixed_images.size(); ++i) out << (i ? ", " : "") << o.fixed_images[i];
    out << "], \"dem\": " << (o.height_dem ? json_string(o.dem_path) : std::string("null"))
        << ", \"dem_sigma_m\": " << json_number(o.height_dem ? o.height_sigma_m : 0)
        << ", \"height_priors\": " << r.height_priors << ", \"robust\": " << (o.robust ? "true" : "false")
        << "}";
    return out.str();
}

}  // namespace

std::string report_json(const AdjustResult& r) {
    std::ostringstream out;
    out << "{\n  \"model\": " << json_string(model_name(r.model))
        << ",\n  \"sigma0_px\": " << json_number(r.sigma0)
        << ",\n  \"expected_noise_px\": " << json_number(r.options.expected_noise_px)
        << ",\n  \"sigma0_far_above_noise\": "
        << (r.sigma0 > kSigma0WarningRatio * r.options.expected_noise_px ? "true" : "false")
        << ",\n  \"floating\": " << (r.control_points == 0 && !r.anchored ? "true" : "false")
        << ",\n  \"anchored_by_priors\": " << (r.anchored ? "true" : "false")
        << ",\n  \"engine\": " << json_string(r.engine == vorrask::AdjustEngine::Sparse ? "sparse" : "dense")
        << ",\n  \"iterations\": " << r.iterations
        << ",\n  \"last_correction_change_px\": " << json_number(r.last_correction_change_px)
        << ",\n  \"last_point_change_m\": " << json_number(r.last_point_change_m)
        << ",\n  \"priors\": " << priors_json(r)
        << ",\n  \"flagged_measurements\": " << r.flagged_measurements
        << ",\n  \"points\": " << r.points.size() << ",\n  \"images\": [";
    for (size_t j = 0; j < r.images.size(); ++j) {
        const ImageResult& im = r.images[j];
        const vorrask::ImageCorrection& c = im.correction;
        double value[6];
        c.to_array(value);
        const double* sigma = j < r.correction_sigma.size() ? r.correction_sigma[j].data() : nullptr;
        const double none[6] = {NAN, NAN, NAN, NAN, NAN, NAN};
        out << (j ? "," : "") << "\n    {\"index\": " << j << ", \"file\": " << json_string(im.path)
            << ", \"output\": " << json_string(im.out_name)
            << ", \"measurements\": " << im.measurements
            << ", \"rms_before_px\": " << json_number(im.rms_before)
            << ", \"rms_after_px\": " << json_number(im.rms_after)
            << ",\n     \"correction\": " << fields(value)
            << ",\n     \"correction_sigma\": " << fields(sigma ? sigma : none);
        if (j < r.prior_sigma.size())
            out << ",\n     \"prior_sigma\": " << fields(r.prior_sigma[j].data())
                << ", \"fixed\": " << (r.fixed[j] ? "true" : "false");
        out << "}";
    }
    out << "\n  ],\n  \"gross_errors\": [";
    bool first = true;
    for (const AdjustedPoint& p : r.points)
        if (p.gross_error) {
            out << (first ? "" : ", ") << json_string(p.input->id);
            first = false;
        }
    const CheckStats cs = check_stats(r);
    out << "],\n  \"check_points\": {\"count\": " << cs.count;
    if (cs.count) {
        const char* axis[3] = {"east", "north", "up"};
        out << ", \"rms_m\": {";
        for (int c = 0; c < 3; ++c)
            out << (c ? ", " : "") << json_string(axis[c]) << ": "
                << json_number(std::sqrt(cs.sq[c] / cs.count));
        out << "}, \"max_abs_m\": {";
        for (int c = 0; c < 3; ++c)
            out << (c ? ", " : "") << json_string(axis[c]) << ": " << json_number(cs.largest[c]);
        out << "}";
    }
    out << "}\n}\n";
    return out.str();
}

void show_iteration(const vorrask::AdjustIteration& it) {
    std::fprintf(stderr, "\radjust: iteration %2d/%d  sigma0 %.4f px  largest change %.3g px%s",
                 it.iteration, it.iterations, it.sigma0, it.largest_change,
                 it.iteration == it.iterations ? "\n" : "");
    std::fflush(stderr);
}

}  // namespace vtool
