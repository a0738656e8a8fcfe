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
#include "vorrask/correction.hpp"

namespace vorrask::detail {

constexpr int kTermCount = 20;

// Normalised ground coordinates of one record.
struct Normalised {
    double P;  // latitude
    double L;  // longitude
    double H;  // height
};

// Generic in the number type: T is double, or a vector of doubles holding
// one point per lane (the same operations in every lane, so the same bits).
template <class T>
inline void normalise_lanes(const _rpc_2& r, const T& lat, const T& lon, const T& h, T* P, T* L,
                            T* H) {
    *P = (lat - r.LAT_OFF) / r.LAT_SCALE;
    *L = (lon - r.LONG_OFF) / r.LONG_SCALE;
    *H = (h - r.HEIGHT_OFF) / r.HEIGHT_SCALE;
}

inline Normalised normalise(const _rpc_2& r, double lat, double lon, double h) {
    Normalised n;
    normalise_lanes(r, lat, lon, h, &n.P, &n.L, &n.H);
    return n;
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

// Generic forms of the two steps (T as for normalise_lanes).
template <class T>
inline void model_pixels_lanes(const _rpc_2& r, const T& q_samp, const T& q_line, T* samp,
                               T* line) {
    *samp = q_samp * r.SAMP_SCALE + r.SAMP_OFF;
    *line = q_line * r.LINE_SCALE + r.LINE_OFF;
}

template <class T>
inline void correction_lanes(const _rpc_2& r, const T& samp, const T& line, T* c_samp,
                             T* c_line) {
    ImageCorrection::of(r).apply(samp, line, c_samp, c_line);
}

inline ImagePoint model_pixels(const _rpc_2& r, const Ratios& q) {
    ImagePoint p;
    model_pixels_lanes(r, q.samp, q.line, &p.samp, &p.line);
    return p;
}

// The record's image-space correction of a model point.
inline ImagePoint apply_correction(const _rpc_2& r, const ImagePoint& m) {
    ImagePoint c;
    correction_lanes(r, m.samp, m.line, &c.samp, &c.line);
    return c;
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
// the chain rule through the normalisation; generic in the number type.
template <class T>
inline void quotient_partial(const T& dnum, const T& dden, const T& q, const T& inv_den,
                             double inv_scale, T* d) {
    *d = (dnum - q * dden) * (inv_den * inv_scale);
}

// The same for the lanes (sample, line) of one point.
inline Lanes2 ratio_partial(const Lanes4& d, const Lanes2& q, const Lanes2& inv_den,
                            double inv_scale) {
    Lanes2 r;
    quotient_partial(low(d), high(d), q, inv_den, inv_scale, &r);
    return r;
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

// One record evaluated at several points side by side, a point per lane of
// a four-lane vector: the four polynomials' coefficients each broadcast to
// every lane. Formed once for many points.
struct PointLanes {
    lanewise::Lanes4 samp_num[kTermCount], samp_den[kTermCount];
    lanewise::Lanes4 line_num[kTermCount], line_den[kTermCount];
    double inv_scale[3];  // as in ModelLanes
};

inline void prepare_point_lanes(const _rpc_2& r, PointLanes* pl) {
    for (int k = 0; k < kTermCount; ++k) {
        pl->samp_num[k] = lanewise::Lanes4{} + r.SAMP_NUM_COEFF[k];
        pl->samp_den[k] = lanewise::Lanes4{} + r.SAMP_DEN_COEFF[k];
        pl->line_num[k] = lanewise::Lanes4{} + r.LINE_NUM_COEFF[k];
        pl->line_den[k] = lanewise::Lanes4{} + r.LINE_DEN_COEFF[k];
    }
    pl->inv_scale[0] = 1.0 / r.LAT_SCALE;
    pl->inv_scale[1] = 1.0 / r.LONG_SCALE;
    pl->inv_scale[2] = 1.0 / r.HEIGHT_SCALE;
}

// The ratios and their latitude and longitude partials at four points.
struct PointsModelAt {
    lanewise::Lanes4 samp, line;          // NumS / DenS, NumL / DenL
    lanewise::Lanes4 samp_lat, samp_lon;  // partials of the sample ratio
    lanewise::Lanes4 line_lat, line_lon;  // and of the line ratio
};

// evaluate_model without the height column, lane by lane the very
// operations (so the bits) that it performs for one point.
__attribute__((always_inline)) inline void evaluate_model_points(const PointLanes& pl,
                                                                 const lanewise::Lanes4& P,
                                                                 const lanewise::Lanes4& L,
                                                                 const lanewise::Lanes4& H,
                                                                 PointsModelAt* m) {
    using lanewise::Lanes4;
    Lanes4 ns, ds, nl, dl;
    nested_polynomial(pl.samp_num, P, L, H, &ns);
    nested_polynomial(pl.samp_den, P, L, H, &ds);
    nested_polynomial(pl.line_num, P, L, H, &nl);
    nested_polynomial(pl.line_den, P, L, H, &dl);
    Lanes4 ns_p, ns_l, ds_p, ds_l, nl_p, nl_l, dl_p, dl_l;
    partials_PL(pl.samp_num, P, L, H, &ns_p, &ns_l);
    partials_PL(pl.samp_den, P, L, H, &ds_p, &ds_l);
    partials_PL(pl.line_num, P, L, H, &nl_p, &nl_l);
    partials_PL(pl.line_den, P, L, H, &dl_p, &dl_l);
    m->samp = ns / ds;
    m->line = nl / dl;
    const Lanes4 inv_ds = 1.0 / ds, inv_dl = 1.0 / dl;
    lanewise::quotient_partial(ns_p, ds_p, m->samp, inv_ds, pl.inv_scale[0], &m->samp_lat);
    lanewise::quotient_partial(ns_l, ds_l, m->samp, inv_ds, pl.inv_scale[1], &m->samp_lon);
    lanewise::quotient_partial(nl_p, dl_p, m->line, inv_dl, pl.inv_scale[0], &m->line_lat);
    lanewise::quotient_partial(nl_l, dl_l, m->line, inv_dl, pl.inv_scale[1], &m->line_lon);
}

// A measured, corrected image point turned into normalised model
// coordinates: the correction inverted, then the image normalisation.
struct Observation {
    double samp_n;
    double line_n;
};

// Generic form (T as for normalise_lanes).
template <class T>
inline void observation_lanes(const _rpc_2& r, const T& sample, const T& line, T* samp_n,
                              T* line_n) {
    T samp_rpc, line_rpc;
    ImageCorrection::of(r).invert(sample, line, &samp_rpc, &line_rpc);
    *samp_n = (samp_rpc - r.SAMP_OFF) / r.SAMP_SCALE;
    *line_n = (line_rpc - r.LINE_OFF) / r.LINE_SCALE;
}

inline Observation normalised_observation(const _rpc_2& r, double sample, double line) {
    Observation o;
    observation_lanes(r, sample, line, &o.samp_n, &o.line_n);
    return o;
}

}  // namespace vorrask::detail

#endif
