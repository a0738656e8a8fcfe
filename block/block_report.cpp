// The adjustment's report as JSON: the members block_report.hpp lists, in
// that order.
#include <cmath>
#include <sstream>

#include "vorrask/block_report.hpp"
#include "vorrask/json_text.hpp"

namespace vorrask {

namespace {

// One JSON object on one line, its keys taken from kNames in order. The parameter is a plain
// pointer whatever its written size, so the caller must bring at least kCount values.
std::string fields(const double v[ImageCorrection::kCount]) {
    std::string out = "{";
    for (int f = 0; f < ImageCorrection::kCount; ++f)
        out += std::string(f ? ", " : "") + json_string(ImageCorrection::kNames[f]) + ": " +
               json_number(v[f]);
    return out + "}";
}

// The position decides the name: v[0] is written as east, v[1] as north and v[2] as up.
std::string axes(const std::array<double, 3>& v) {
    static const char* const kAxis[3] = {"east", "north", "up"};
    std::string out = "{";
    for (int c = 0; c < 3; ++c)
        out += std::string(c ? ", " : "") + json_string(kAxis[c]) + ": " + json_number(v[c]);
    return out + "}";
}

}  // namespace

// Builds the whole report in memory. Here r gives the results, block only the names of files and
// points, and options what the result does not hold, such as the expected noise, the DEM's name
// and the output files. The JSON is laid out by hand: each member brings the comma before it, and
// an added one must do the same.
std::string adjustment_report_json(const Block& block, const BlockAdjustment& r,
                                   const AdjustmentReportOptions& options) {
    std::ostringstream out;
    // Some members are derived: floating is true only where there are no control points and no
    // anchoring, and robust is read from the flag list being non-empty, not from any flag being
    // set. For reduced_solver the dense engine is tested first, so conjugate_gradients counts only
    // for the sparse one.
    out << "{\n  \"model\": "
        << json_string(r.model == CorrectionModel::Shift ? "shift" : "affine")
        << ",\n  \"sigma0_px\": " << json_number(r.sigma0)
        << ",\n  \"expected_noise_px\": " << json_number(options.expected_noise_px)
        << ",\n  \"sigma0_far_above_noise\": "
        << (sigma0_far_above_noise(r.sigma0, options.expected_noise_px) ? "true" : "false")
        << ",\n  \"floating\": " << (r.control_points == 0 && !r.anchored ? "true" : "false")
        << ",\n  \"anchored_by_priors\": " << (r.anchored ? "true" : "false")
        << ",\n  \"engine\": " << json_string(r.engine == AdjustEngine::Sparse ? "sparse" : "dense")
        << ",\n  \"iterations\": " << r.iterations
        << ",\n  \"reduced_solver\": " << json_string(r.engine == AdjustEngine::Dense ? "dense"
                                                        : r.conjugate_gradients ? "conjugate_gradients" : "cholesky")
        << ",\n  \"last_correction_change_px\": " << json_number(r.last_correction_change_px)
        << ",\n  \"last_point_change_m\": " << json_number(r.last_point_change_m)
        << ",\n  \"priors\": {\"virtual_control_px\": " << json_number(r.virtual_control_px)
        << ", \"dem\": " << (options.dem.empty() ? std::string("null") : json_string(options.dem))
        << ", \"dem_sigma_m\": " << json_number(r.height_sigma_m)
        << ", \"height_priors\": " << r.height_priors
        << ", \"robust\": " << (r.measurement_flagged.empty() ? "false" : "true") << "}"
        << ",\n  \"flagged_measurements\": " << r.flagged_measurements
        << ",\n  \"points\": " << r.points.size() << ",\n  \"images\": [";
    // The result decides how many images are listed. Where the block or the outputs have fewer
    // entries, the file becomes an empty string and the output null, rather than an index running
    // past the end.
    for (std::size_t j = 0; j < r.images.size(); ++j) {
        const AdjustedImage& im = r.images[j];
        double value[ImageCorrection::kCount];
        im.correction.to_array(value);
        const std::string file = j < block.images.size() ? block.images[j].model.source : "";
        out << (j ? "," : "") << "\n    {\"index\": " << j << ", \"file\": " << json_string(file)
            << ", \"output\": "
            << (j < options.outputs.size() ? json_string(options.outputs[j]) : "null")
            << ", \"measurements\": " << im.measurements
            << ", \"rms_before_px\": " << json_number(im.rms_before)
            << ", \"rms_after_px\": " << json_number(im.rms_after)
            << ",\n     \"correction\": " << fields(value)
            << ",\n     \"correction_sigma\": " << fields(im.correction_sigma.data())
            << ",\n     \"prior_sigma\": " << fields(im.prior_sigma.data())
            << ", \"fixed\": " << (im.fixed ? "true" : "false") << "}";
    }
    out << "\n  ],\n  \"gross_errors\": [";
    // The index k cannot tell whether a comma is due, as it can for the images: if points 3 and 7
    // are flagged, the first one written has k = 3. This flag marks it instead.
    bool first = true;
    for (std::size_t k = 0; k < r.points.size() && k < block.points.size(); ++k)
        if (r.points[k].gross_error) {
            out << (first ? "" : ", ") << json_string(block.points[k].id);
            first = false;
        }
    const CheckPointErrors& cp = r.check_points;
    out << "],\n  \"check_points\": {\"count\": " << cp.count;
    // Without check points the object holds only the count, so that absent errors are not mistaken
    // for errors of zero.
    if (cp.count) out << ", \"rms_m\": " << axes(cp.rms) << ", \"max_abs_m\": " << axes(cp.largest);
    out << "}\n}\n";
    return out.str();
}

}  // namespace vorrask
