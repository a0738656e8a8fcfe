// Folding the image-space correction into the RPC00B coefficients.
//
// With s, l the model's pixels and ns/ds, nl/dl its normalised ratios, the
// corrected sample is
//   S = CS0 + (1 + CSS) s + CSL l
//     = [CS0 + (1 + CSS) SAMP_OFF + CSL LINE_OFF]
//       + SAMP_SCALE [(1 + CSS) ns + (CSL LINE_SCALE / SAMP_SCALE) nl ds / dl] / ds
// so the new sample offset takes the bracket, the scale stays, and the new
// numerator is (1 + CSS) ns + k q with q = nl ds / dl. Where the line
// denominator is the sample one (or CSL is 0) q is the polynomial nl and the
// fold is exact; otherwise q is fitted as a cubic over ds on a grid over the
// validity volume. Only the small cross term k q is fitted, so the fit's own
// error is scaled down by k. The line is the same with the roles exchanged.
#include "vorrask/fold.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rfm/model.h"
#include "rfm/rpc_fit.h"

namespace vorrask {

namespace {

using detail::kTermCount;

// The fit grid: lon x lat nodes, boundary included, on this many height
// layers (at least 4 determine the cubic height terms; more make the fit
// robust). The check grid has other spacings, so that it measures the fit
// between its nodes.
constexpr int kFitNodes = 31;
constexpr int kFitLayers = 9;
constexpr int kCheckNodes = 23;
constexpr int kCheckLayers = 6;

struct Volume {
    double lon[2], lat[2], h[2];
};

bool finite_range(double a, double b) { return std::isfinite(a) && std::isfinite(b) && a < b; }

// The declared ground domain where the file gives a usable one, else the
// offsets plus and minus the scales (scales may be negative).
Volume validity_volume(const RpcModel& m) {
    const _rpc_2& r = m.rpc;
    Volume v{{r.LONG_OFF - std::fabs(r.LONG_SCALE), r.LONG_OFF + std::fabs(r.LONG_SCALE)},
             {r.LAT_OFF - std::fabs(r.LAT_SCALE), r.LAT_OFF + std::fabs(r.LAT_SCALE)},
             {r.HEIGHT_OFF - std::fabs(r.HEIGHT_SCALE), r.HEIGHT_OFF + std::fabs(r.HEIGHT_SCALE)}};
    if (m.has_ground_domain) {
        const GroundDomain& g = m.ground_domain;
        if (finite_range(g.min_lon, g.max_lon)) v.lon[0] = g.min_lon, v.lon[1] = g.max_lon;
        if (finite_range(g.min_lat, g.max_lat)) v.lat[0] = g.min_lat, v.lat[1] = g.max_lat;
        if (finite_range(g.min_h, g.max_h)) v.h[0] = g.min_h, v.h[1] = g.max_h;
    }
    return v;
}

// Node i of n from a to b, both ends included.
double node(const double* range, int i, int n) {
    return n > 1 ? range[0] + (range[1] - range[0]) * i / (n - 1) : 0.5 * (range[0] + range[1]);
}

// Normalised ground points of an nodes x nodes x layers lattice.
std::vector<detail::Normalised> lattice(const _rpc_2& r, const Volume& v, int nodes, int layers) {
    std::vector<detail::Normalised> points;
    points.reserve(static_cast<size_t>(nodes) * nodes * layers);
    for (int k = 0; k < layers; ++k)
        for (int j = 0; j < nodes; ++j)
            for (int i = 0; i < nodes; ++i)
                points.push_back(detail::normalise(r, node(v.lat, j, nodes), node(v.lon, i, nodes),
                                                   node(v.h, k, layers)));
    return points;
}

bool same_coefficients(const double* a, const double* b) {
    return std::equal(a, a + kTermCount, b);
}

// The term rows of the fit grid.
std::vector<double> term_rows(const std::vector<detail::Normalised>& grid) {
    std::vector<double> terms(grid.size() * kTermCount);
    for (size_t i = 0; i < grid.size(); ++i) detail::rpc_terms(grid[i], &terms[i * kTermCount]);
    return terms;
}

// q = num_other den_own / den_other as a cubic over den_own: the other
// coordinate's ratio, fitted with this coordinate's denominator kept.
bool fit_cross_term(const std::vector<detail::Normalised>& grid, const std::vector<double>& terms,
                    const double* num_other, const double* den_other, const double* den_own,
                    double* q) {
    std::vector<double> ratio(grid.size());
    for (size_t i = 0; i < grid.size(); ++i)
        ratio[i] = detail::polynomial(num_other, grid[i]) / detail::polynomial(den_other, grid[i]);
    return detail::fit_numerator(terms, ratio, den_own, q);
}

std::string source_of(const RpcModel& m) { return m.source.empty() ? "model" : m.source; }

}  // namespace

RpcModel fold_correction(const RpcModel& model, FoldReport* report) {
    const _rpc_2& r = model.rpc;
    const double c[6] = {r.CS0, r.CSS, r.CSL, r.CL0, r.CLS, r.CLL};
    const char* names[6] = {"CS0", "CSS", "CSL", "CL0", "CLS", "CLL"};
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(c[i]))
            throw Error(source_of(model) + ": correction field " + names[i] + " is not finite");

    RpcModel out = model;
    _rpc_2& f = out.rpc;
    const bool shift_only = r.CSS == 0 && r.CSL == 0 && r.CLS == 0 && r.CLL == 0;
    const bool equal_dens = same_coefficients(r.SAMP_DEN_COEFF, r.LINE_DEN_COEFF);
    const Volume volume = validity_volume(model);

    if (shift_only) {
        f.SAMP_OFF = r.SAMP_OFF + r.CS0;
        f.LINE_OFF = r.LINE_OFF + r.CL0;
    } else {
        f.SAMP_OFF = r.CS0 + (1 + r.CSS) * r.SAMP_OFF + r.CSL * r.LINE_OFF;
        f.LINE_OFF = r.CL0 + (1 + r.CLL) * r.LINE_OFF + r.CLS * r.SAMP_OFF;
        const double ks = r.CSL * r.LINE_SCALE / r.SAMP_SCALE;
        const double kl = r.CLS * r.SAMP_SCALE / r.LINE_SCALE;
        double qs[kTermCount], ql[kTermCount];
        std::copy(r.LINE_NUM_COEFF, r.LINE_NUM_COEFF + kTermCount, qs);
        std::copy(r.SAMP_NUM_COEFF, r.SAMP_NUM_COEFF + kTermCount, ql);
        if (!equal_dens && (ks != 0 || kl != 0)) {
            const std::vector<detail::Normalised> grid = lattice(r, volume, kFitNodes, kFitLayers);
            const std::vector<double> terms = term_rows(grid);
            const bool fitted =
                (ks == 0 || fit_cross_term(grid, terms, r.LINE_NUM_COEFF, r.LINE_DEN_COEFF,
                                           r.SAMP_DEN_COEFF, qs)) &&
                (kl == 0 || fit_cross_term(grid, terms, r.SAMP_NUM_COEFF, r.SAMP_DEN_COEFF,
                                           r.LINE_DEN_COEFF, ql));
            if (!fitted)
                throw Error(source_of(model) +
                            ": the correction cannot be folded: the numerator fit over the "
                            "validity volume is singular (a flat volume?)");
        }
        for (int k = 0; k < kTermCount; ++k) {
            f.SAMP_NUM_COEFF[k] = (1 + r.CSS) * r.SAMP_NUM_COEFF[k] + ks * qs[k];
            f.LINE_NUM_COEFF[k] = (1 + r.CLL) * r.LINE_NUM_COEFF[k] + kl * ql[k];
        }
    }
    ImageCorrection::clear(f);
    // The image-to-ground model does not carry the correction.
    if (out.has_image_to_ground && !ImageCorrection::of(r).is_zero()) {
        out.has_image_to_ground = false;
        out.image_to_ground = ImageToGround();
    }

    // The fold's error: corrected model against folded model on the check grid.
    const std::vector<detail::Normalised> check = lattice(r, volume, kCheckNodes, kCheckLayers);
    double max_error = 0, sum = 0;
    for (const detail::Normalised& n : check) {
        const detail::ImagePoint want =
            detail::apply_correction(r, detail::model_pixels(r, detail::ratios(r, n)));
        const detail::ImagePoint got = detail::model_pixels(f, detail::ratios(f, n));
        const double e = std::hypot(got.samp - want.samp, got.line - want.line);
        if (!std::isfinite(e))
            throw Error(source_of(model) +
                        ": the correction cannot be folded: the model is not finite over its "
                        "validity volume");
        max_error = std::max(max_error, e);
        sum += e * e;
    }
    for (int k = 0; k < kTermCount; ++k)
        if (!std::isfinite(f.SAMP_NUM_COEFF[k]) || !std::isfinite(f.LINE_NUM_COEFF[k]))
            throw Error(source_of(model) + ": the folded coefficients are not finite");
    if (report) {
        report->exact = shift_only || equal_dens || (r.CSL == 0 && r.CLS == 0);
        report->max_error_px = max_error;
        report->rms_error_px = std::sqrt(sum / check.size());
        report->grid_points = static_cast<int>(check.size());
    }
    return out;
}

}  // namespace vorrask
