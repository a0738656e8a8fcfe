// The image-space correction of an RPC record, its one home: six parameters
// in the record's order (CL0 CLS CLL CS0 CSS CSL) that take the model's
// image point (samp_rpc, line_rpc) to the measured one,
//   line   = CL0 + CLS * samp_rpc + (1 + CLL) * line_rpc
//   sample = CS0 + (1 + CSS) * samp_rpc + CSL * line_rpc,
// and what the block adjustment's two models estimate of it.
//
// Two summation orders are in use, and both are fixed to the bit by results
// that must not change: the projection and the intersections (apply(),
// invert()) sum the linear terms first; the block adjustment's residuals and
// the simulator's measurements sum as the formula above is written
// (apply_as_written()). They differ at most in the last bit.
#ifndef VORRASK_CORRECTION_HPP
#define VORRASK_CORRECTION_HPP

#include "vorrask.h"

namespace vorrask {

// The two corrections a block adjustment estimates per image: a shift
// (CL0, CS0) or the whole affine correction.
enum class CorrectionModel { Shift, Affine };

// Parameters per image of a model.
constexpr int correction_parameters(CorrectionModel model) {
    return model == CorrectionModel::Shift ? 2 : 6;
}

// Measurements an image needs for its parameters to be determined: each
// gives a line and a sample, so a shift needs one point and the affine
// correction three (not on one line).
constexpr int least_measurements(CorrectionModel model) {
    return correction_parameters(model) / 2;
}

struct ImageCorrection {
    // Positions of the parameters in the record's order, for arrays of six.
    enum Index { CL0, CLS, CLL, CS0, CSS, CSL, kCount };
    // The record's names of the fields, in that order.
    static constexpr const char* kNames[kCount] = {"CL0", "CLS", "CLL", "CS0", "CSS", "CSL"};

    double cl0 = 0, cls = 0, cll = 0, cs0 = 0, css = 0, csl = 0;

    static ImageCorrection of(const _rpc_2& r) {
        return {r.CL0, r.CLS, r.CLL, r.CS0, r.CSS, r.CSL};
    }
    void write_to(_rpc_2& r) const {
        r.CL0 = cl0, r.CLS = cls, r.CLL = cll;
        r.CS0 = cs0, r.CSS = css, r.CSL = csl;
    }
    // Sets the record's six fields to 0: the bare model.
    static void clear(_rpc_2& r) { ImageCorrection().write_to(r); }

    static ImageCorrection from_array(const double* p) {
        return {p[CL0], p[CLS], p[CLL], p[CS0], p[CSS], p[CSL]};
    }
    void to_array(double* p) const {
        p[CL0] = cl0, p[CLS] = cls, p[CLL] = cll;
        p[CS0] = cs0, p[CSS] = css, p[CSL] = csl;
    }

    // Every parameter 0 (either sign): the correction changes nothing.
    bool is_zero() const {
        return cl0 == 0 && cls == 0 && cll == 0 && cs0 == 0 && css == 0 && csl == 0;
    }

    // The measured image point of a model point. T is double or a vector of
    // doubles (GCC's vector extensions), each lane with the scalar's
    // operations.
    template <class T>
    void apply(const T& samp_rpc, const T& line_rpc, T* sample, T* line) const {
        *sample = (1 + css) * samp_rpc + csl * line_rpc + cs0;
        *line = (1 + cll) * line_rpc + cls * samp_rpc + cl0;
    }

    // The same point, summed in the written order: CS0 first, CL0 first.
    template <class T>
    void apply_as_written(const T& samp_rpc, const T& line_rpc, T* sample, T* line) const {
        *sample = cs0 + (1 + css) * samp_rpc + csl * line_rpc;
        *line = cl0 + cls * samp_rpc + (1 + cll) * line_rpc;
    }

    // The model point of a measured image point: the 2 x 2 system of apply()
    // solved by Cramer's rule. A singular correction gives non-finite values.
    template <class T>
    void invert(const T& sample, const T& line, T* samp_rpc, T* line_rpc) const {
        const double d = (1 + cll) * (1 + css) - csl * cls;
        *samp_rpc = ((1 + cll) * (sample - cs0) - csl * (line - cl0)) / d;
        *line_rpc = ((1 + css) * (line - cl0) - cls * (sample - cs0)) / d;
    }
};

}  // namespace vorrask

#endif
