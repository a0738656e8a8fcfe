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

namespace vorrask::detail {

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
// the P group, then the H group, then the L group, then c0. Generic in the
// number type so that the four polynomials of a record can also be evaluated
// side by side in the lanes of a vector, each lane with the very operations
// (and so the very bits) of the scalar form. Results go through a pointer,
// as vector values returned from a function have an ABI that depends on the
// instruction set.
template <class T>
inline void nested_polynomial(const T* c, const T& P, const T& L, const T& H, T* value) {
    *value = P * (P * (c[18] * H + c[12] * L + c[15] * P + c[8]) +
                  L * (c[10] * H + c[14] * L + c[4]) + c[6] * H + c[2]) +
             H * (H * (c[19] * H + c[13] * L + c[16] * P + c[9]) + c[17] * L * L + c[3]) +
             L * (L * (c[11] * L + c[7]) + c[5] * H + c[1]) + c[0];
}

inline double polynomial(const double* c, const Normalised& n) {
    double value;
    nested_polynomial(c, n.P, n.L, n.H, &value);
    return value;
}

// Partial derivatives of one polynomial with respect to P, L and H. Each is
// the sum of c_k times the term's partial; the monomials are shared, the
// factors 2 and 3 of squares and cubes go onto them, and the sums are taken
// pairwise to keep the dependency chains short.
template <class T>
inline void partials_PL(const T* c, const T& P, const T& L, const T& H, T* dP, T* dL) {
    const T LP = L * P, LH = L * H, PH = P * H, LL = L * L, PP = P * P, HH = H * H;
    const T P2 = P + P, L2 = L + L, LP2 = LP + LP, LH2 = LH + LH, PH2 = PH + PH;
    const T PP3 = PP * 3.0, LL3 = LL * 3.0;
    *dP = ((c[2] + c[4] * L) + (c[6] * H + c[8] * P2)) +
          ((c[10] * LH + c[12] * LP2) + (c[14] * LL + c[15] * PP3)) + (c[16] * HH + c[18] * PH2);
    *dL = ((c[1] + c[4] * P) + (c[5] * H + c[7] * L2)) +
          ((c[10] * PH + c[11] * LL3) + (c[12] * PP + c[13] * HH)) + (c[14] * LP2 + c[17] * LH2);
}

// The partial with respect to H, needed only where the height is unknown.
template <class T>
inline void partial_H(const T* c, const T& P, const T& L, const T& H, T* dH) {
    const T LP = L * P, LH2 = (L * H) + (L * H), PH2 = (P * H) + (P * H);
    const T LL = L * L, PP = P * P, HH3 = (H * H) * 3.0, H2 = H + H;
    *dH = ((c[3] + c[5] * L) + (c[6] * P + c[9] * H2)) +
          ((c[10] * LP + c[13] * LH2) + (c[16] * PH2 + c[17] * LL)) + (c[18] * PP + c[19] * HH3);
}

struct PolyPartials {
    double dP;
    double dL;
    double dH;
};

inline PolyPartials polynomial_partials(const double* c, const Normalised& n) {
    PolyPartials d;
    partials_PL(c, n.P, n.L, n.H, &d.dP, &d.dL);
    partial_H(c, n.P, n.L, n.H, &d.dH);
    return d;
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

// Whether a linearisation needs the height column: the single ray holds the
// height fixed and needs only the latitude and longitude partials.
enum class HeightColumn { kWith, kWithout };

namespace lanewise {
// GCC vector extensions; without AVX a four-lane vector is split into two
// SSE2 halves, with the same operations in every lane.
typedef double Lanes4 __attribute__((vector_size(4 * sizeof(double))));
typedef double Lanes2 __attribute__((vector_size(2 * sizeof(double))));

// Numerators in the low half, denominators in the high half.
inline Lanes2 low(const Lanes4& v) { return Lanes2{v[0], v[1]}; }
inline Lanes2 high(const Lanes4& v) { return Lanes2{v[2], v[3]}; }

// Quotient rule, d(num/den) = (dnum - q dden) / den with q = num/den, then
// the chain rule through the normalisation: lanes (sample, line).
inline Lanes2 ratio_partial(const Lanes4& d, const Lanes2& q, const Lanes2& inv_den,
                            double inv_scale) {
    return (low(d) - q * high(d)) * (inv_den * inv_scale);
}
}  // namespace lanewise

// A record's four polynomials regrouped term by term, one lane each (NumS,
// NumL, DenS, DenL), with the reciprocals of its ground scales. Formed once
// where many evaluations with one record follow.
struct ModelLanes {
    lanewise::Lanes4 coeff[kTermCount];
    double inv_scale[3];  // 1 / LAT_SCALE, 1 / LONG_SCALE, 1 / HEIGHT_SCALE
};

inline void prepare_lanes(const _rpc_2& r, ModelLanes* ml) {
    for (int k = 0; k < kTermCount; ++k)
        ml->coeff[k] = lanewise::Lanes4{r.SAMP_NUM_COEFF[k], r.LINE_NUM_COEFF[k],
                                        r.SAMP_DEN_COEFF[k], r.LINE_DEN_COEFF[k]};
    ml->inv_scale[0] = 1.0 / r.LAT_SCALE;
    ml->inv_scale[1] = 1.0 / r.LONG_SCALE;
    ml->inv_scale[2] = 1.0 / r.HEIGHT_SCALE;
}

// Evaluates the ratios and their ground partials at n (normalised with the
// lanes' record). The four polynomials run side by side in vector lanes;
// the values are bit for bit those of polynomial() and the quotients
// NumL / DenL, NumS / DenS. The partials use one reciprocal of each
// denominator and of each ground scale. Without the height column, dline.h
// and dsamp.h are 0. Always inlined: the results stay in registers, and a
// caller built for another instruction set gets its own copy.
__attribute__((always_inline)) inline void evaluate_model(const ModelLanes& ml, const Normalised& n,
                                                          HeightColumn column, ModelAt* m) {
    using namespace lanewise;
    const Lanes4* c = ml.coeff;
    const Lanes4 P = {n.P, n.P, n.P, n.P}, L = {n.L, n.L, n.L, n.L}, H = {n.H, n.H, n.H, n.H};
    Lanes4 f, dP, dL;
    nested_polynomial(c, P, L, H, &f);
    partials_PL(c, P, L, H, &dP, &dL);

    const Lanes2 q = low(f) / high(f);
    const Lanes2 inv_den = Lanes2{1.0, 1.0} / high(f);
    const Lanes2 g_lat = ratio_partial(dP, q, inv_den, ml.inv_scale[0]);
    const Lanes2 g_lon = ratio_partial(dL, q, inv_den, ml.inv_scale[1]);
    m->value.samp = q[0];
    m->value.line = q[1];
    m->dsamp.lat = g_lat[0];
    m->dline.lat = g_lat[1];
    m->dsamp.lon = g_lon[0];
    m->dline.lon = g_lon[1];
    if (column == HeightColumn::kWith) {
        Lanes4 dH;
        partial_H(c, P, L, H, &dH);
        const Lanes2 g_h = ratio_partial(dH, q, inv_den, ml.inv_scale[2]);
        m->dsamp.h = g_h[0];
        m->dline.h = g_h[1];
    } else {
        m->dsamp.h = 0.0;
        m->dline.h = 0.0;
    }
}

// The same, with the lanes formed from the record for this one evaluation.
__attribute__((always_inline)) inline void evaluate_model(const _rpc_2& r, const Normalised& n,
                                                          HeightColumn column, ModelAt* m) {
    ModelLanes ml;
    prepare_lanes(r, &ml);
    evaluate_model(ml, n, column, m);
}

inline ModelAt model_at(const _rpc_2& r, const Normalised& n) {
    ModelAt m;
    evaluate_model(r, n, HeightColumn::kWith, &m);
    return m;
}

inline ModelAt model_at(const _rpc_2& r, double lat, double lon, double h) {
    return model_at(r, normalise(r, lat, lon, h));
}

inline ModelAt model_at(const ModelLanes& lanes, const Normalised& n,
                        HeightColumn column = HeightColumn::kWith) {
    ModelAt m;
    evaluate_model(lanes, n, column, &m);
    return m;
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

}  // namespace vorrask::detail

#endif
