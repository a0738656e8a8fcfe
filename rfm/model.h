// The rational function model in one place: normalisation of a ground point,
// the 20 cubic terms in RPC00B order, the four polynomials and their partial
// derivatives, the model's image coordinates, and the normalised observation
// of a measured (corrected) image point. Projection, intersections and block
// adjustments all evaluate the model through these functions.
//
// Term list t_0..t_19:
//   1, L, P, H, L*P, L*H, P*H, L^2, P^2, H^2,
//   P*L*H, L^3, L*P^2, L*H^2, L^2*P, P^3, P*H^2, L^2*H, P^2*H, H^3
// with P, L, H the normalised latitude, longitude and height.
#ifndef VORRASK_RFM_MODEL_H
#define VORRASK_RFM_MODEL_H

#include "rfm/vorrask.h"

namespace vorrask {

constexpr int kTermCount = 20;

// Normalised ground coordinates of one record.
struct Normalised {
    double P;  // latitude
    double L;  // longitude
    double H;  // height
};

inline Normalised normalise(const _rpc_2& r, double lat, double lon, double h) {
    return {(lat - r.LAT_OFF) / r.LAT_SCALE, (lon - r.LONG_OFF) / r.LONG_SCALE,
            (h - r.HEIGHT_OFF) / r.HEIGHT_SCALE};
}

// One cubic polynomial in the nested form that fixes the order of the sums:
// the P group, then the H group, then the L group, then c0.
inline double polynomial(const double* c, const Normalised& n) {
    const double P = n.P, L = n.L, H = n.H;
    return P * (P * (c[18] * H + c[12] * L + c[15] * P + c[8]) + L * (c[10] * H + c[14] * L + c[4]) +
                c[6] * H + c[2]) +
           H * (H * (c[19] * H + c[13] * L + c[16] * P + c[9]) + c[17] * L * L + c[3]) +
           L * (L * (c[11] * L + c[7]) + c[5] * H + c[1]) + c[0];
}

// Partial derivatives of one polynomial with respect to P, L and H.
struct PolyPartials {
    double dP;
    double dL;
    double dH;
};

inline PolyPartials polynomial_partials(const double* c, const Normalised& n) {
    const double P = n.P, L = n.L, H = n.H;
    return {c[2] + c[4] * L + c[6] * H + 2 * c[8] * P + c[10] * L * H + 2 * c[12] * L * P +
                c[14] * L * L + 3 * c[15] * P * P + c[16] * H * H + 2 * c[18] * P * H,
            c[1] + c[4] * P + c[5] * H + 2 * c[7] * L + c[10] * P * H + 3 * c[11] * L * L +
                c[12] * P * P + c[13] * H * H + 2 * c[14] * L * P + 2 * c[17] * L * H,
            c[3] + c[5] * L + c[6] * P + 2 * c[9] * H + c[10] * P * L + 2 * c[13] * L * H +
                2 * c[16] * P * H + c[17] * L * L + c[18] * P * P + 3 * c[19] * H * H};
}

// The four polynomials of one record at one point.
struct Polynomials {
    double num_s, den_s, num_l, den_l;
};

inline Polynomials polynomials(const _rpc_2& r, const Normalised& n) {
    return {polynomial(r.SAMP_NUM_COEFF, n), polynomial(r.SAMP_DEN_COEFF, n),
            polynomial(r.LINE_NUM_COEFF, n), polynomial(r.LINE_DEN_COEFF, n)};
}

// The model's normalised image coordinates: the two ratios of polynomials.
struct Ratios {
    double line;  // NumL / DenL
    double samp;  // NumS / DenS
};

inline Ratios ratios(const _rpc_2& r, const Normalised& n) {
    const Polynomials f = polynomials(r, n);
    return {f.num_l / f.den_l, f.num_s / f.den_s};
}

// The model's (uncorrected) image coordinates in pixels: quotient first, then
// scale, then offset.
struct ImagePoint {
    double samp;
    double line;
};

inline ImagePoint model_pixels(const _rpc_2& r, const Ratios& q) {
    return {q.samp * r.SAMP_SCALE + r.SAMP_OFF, q.line * r.LINE_SCALE + r.LINE_OFF};
}

// The image-space affine correction of a model point.
inline ImagePoint apply_correction(const _rpc_2& r, const ImagePoint& m) {
    return {(1 + r.CSS) * m.samp + r.CSL * m.line + r.CS0,
            (1 + r.CLL) * m.line + r.CLS * m.samp + r.CL0};
}

// Ground partials of one ratio: per degree of latitude and longitude and per
// metre of height, in normalised image units.
struct GroundPartials {
    double lat;
    double lon;
    double h;
};

// The ratios at a ground point together with their ground partials; the
// linearisation every iterative operation uses.
struct ModelAt {
    Ratios value;
    GroundPartials dline;  // of NumL / DenL
    GroundPartials dsamp;  // of NumS / DenS
};

namespace detail {
// Quotient rule for num/den, then the chain rule through the normalisation.
inline GroundPartials ratio_partials(double num, double den, const PolyPartials& dn,
                                     const PolyPartials& dd, const _rpc_2& r) {
    const double den2 = den * den;
    return {(dn.dP * den - num * dd.dP) / den2 / r.LAT_SCALE,
            (dn.dL * den - num * dd.dL) / den2 / r.LONG_SCALE,
            (dn.dH * den - num * dd.dH) / den2 / r.HEIGHT_SCALE};
}
}  // namespace detail

inline ModelAt model_at(const _rpc_2& r, const Normalised& n) {
    const Polynomials f = polynomials(r, n);
    const double num_s = f.num_s, den_s = f.den_s, num_l = f.num_l, den_l = f.den_l;
    ModelAt m;
    m.value = {num_l / den_l, num_s / den_s};
    m.dline = detail::ratio_partials(num_l, den_l, polynomial_partials(r.LINE_NUM_COEFF, n),
                                     polynomial_partials(r.LINE_DEN_COEFF, n), r);
    m.dsamp = detail::ratio_partials(num_s, den_s, polynomial_partials(r.SAMP_NUM_COEFF, n),
                                     polynomial_partials(r.SAMP_DEN_COEFF, n), r);
    return m;
}

inline ModelAt model_at(const _rpc_2& r, double lat, double lon, double h) {
    return model_at(r, normalise(r, lat, lon, h));
}

// A measured, corrected image point turned into normalised model
// coordinates: the correction inverted, then the image normalisation.
struct Observation {
    double samp_n;
    double line_n;
};

inline Observation normalised_observation(const _rpc_2& r, double sample, double line) {
    const double d = (1 + r.CLL) * (1 + r.CSS) - r.CSL * r.CLS;
    const double samp_rpc = ((1 + r.CLL) * (sample - r.CS0) - r.CSL * (line - r.CL0)) / d;
    const double line_rpc = ((1 + r.CSS) * (line - r.CL0) - r.CLS * (sample - r.CS0)) / d;
    return {(samp_rpc - r.SAMP_OFF) / r.SAMP_SCALE, (line_rpc - r.LINE_OFF) / r.LINE_SCALE};
}

}  // namespace vorrask

#endif
