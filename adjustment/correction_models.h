// What distinguishes the shift from the affine adjustment: the parameters
// of one image, the two rows of one measurement, the start values and the
// record fields the parameters end in. Everything else is the shared flow.
//
// Both corrections are linear in their parameters with the same image
// coefficients b for the line and the sample: the first half of an image's
// parameters corrects the line, the second half the sample.
#ifndef VORRASK_ADJUSTMENT_CORRECTION_MODELS_H
#define VORRASK_ADJUSTMENT_CORRECTION_MODELS_H

#include "adjustment/normal_equations.h"
#include "rfm/model.h"
#include "rfm/vorrask.h"
#include "vorrask/correction.hpp"

namespace vorrask::detail {

// The model's pixel coordinates of a point in one image and their partials
// per degree of latitude and longitude and per metre of height (lanes: those
// of the image's record).
struct ModelPixels {
    ImagePoint at;
    GroundPartials dline;  // of line_rpc
    GroundPartials dsamp;  // of samp_rpc
};

inline ModelPixels model_pixels_at(const _rpc_2& r, const ModelLanes& lanes, double lat,
                                   double lon, double h) {
    const ModelAt m = model_at(lanes, normalise(r, lat, lon, h));
    return {model_pixels(r, m.value),
            {m.dline.lat * r.LINE_SCALE, m.dline.lon * r.LINE_SCALE, m.dline.h * r.LINE_SCALE},
            {m.dsamp.lat * r.SAMP_SCALE, m.dsamp.lon * r.SAMP_SCALE, m.dsamp.h * r.SAMP_SCALE}};
}

// line = line_rpc + shift_line, sample = samp_rpc + shift_samp.
// Parameters: line shift, sample shift.
struct ShiftCorrection {
    static constexpr int kParams = correction_parameters(CorrectionModel::Shift);
    static constexpr int kBasis = kParams / 2;

    static void start(double mean_dl, double mean_ds, double* p) {
        p[0] = mean_dl;
        p[1] = mean_ds;
    }

    static MeasurementRows<kBasis> rows(const double* p, const ModelPixels& m, double sample,
                                        double line) {
        MeasurementRows<kBasis> rows;
        rows.basis[0] = 1.0;
        rows.point_line[0] = m.dline.lat;
        rows.point_line[1] = m.dline.lon;
        rows.point_line[2] = m.dline.h;
        rows.point_samp[0] = m.dsamp.lat;
        rows.point_samp[1] = m.dsamp.lon;
        rows.point_samp[2] = m.dsamp.h;
        rows.v_line = line - (m.at.line + p[0]);
        rows.v_samp = sample - (m.at.samp + p[1]);
        return rows;
    }

    static void write(const double* p, _rpc_2& r) {
        ImageCorrection c;
        c.cl0 = p[0];
        c.cs0 = p[1];
        c.write_to(r);
    }
};

// The record's whole image-space correction (vorrask/correction.hpp).
// Parameters in the record's order: CL0, CLS, CLL, CS0, CSS, CSL.
struct AffineCorrection {
    static constexpr int kParams = correction_parameters(CorrectionModel::Affine);
    static constexpr int kBasis = kParams / 2;
    static_assert(kParams == ImageCorrection::kCount, "all six parameters");
    enum {
        CL0 = ImageCorrection::CL0,
        CLS = ImageCorrection::CLS,
        CLL = ImageCorrection::CLL,
        CS0 = ImageCorrection::CS0,
        CSS = ImageCorrection::CSS,
        CSL = ImageCorrection::CSL
    };

    static void start(double mean_dl, double mean_ds, double* p) {
        ImageCorrection c;
        c.cl0 = mean_dl;
        c.cs0 = mean_ds;
        c.to_array(p);
    }

    // The point coefficients are the partials of the corrected prediction,
    // with the working parameters held fixed. The prediction is summed as
    // the formula is written, as the adjustment always has.
    static MeasurementRows<kBasis> rows(const double* p, const ModelPixels& m, double sample,
                                        double line) {
        MeasurementRows<kBasis> rows;
        rows.basis[0] = 1.0;
        rows.basis[1] = m.at.samp;
        rows.basis[2] = m.at.line;
        const double dl[3] = {m.dline.lat, m.dline.lon, m.dline.h};
        const double ds[3] = {m.dsamp.lat, m.dsamp.lon, m.dsamp.h};
        for (int c = 0; c < 3; ++c) {
            rows.point_line[c] = (1 + p[CLL]) * dl[c] + p[CLS] * ds[c];
            rows.point_samp[c] = (1 + p[CSS]) * ds[c] + p[CSL] * dl[c];
        }
        double predicted_samp, predicted_line;
        ImageCorrection::from_array(p).apply_as_written(m.at.samp, m.at.line, &predicted_samp,
                                                        &predicted_line);
        rows.v_line = line - predicted_line;
        rows.v_samp = sample - predicted_samp;
        return rows;
    }

    static void write(const double* p, _rpc_2& r) { ImageCorrection::from_array(p).write_to(r); }
};

}  // namespace vorrask::detail

#endif
