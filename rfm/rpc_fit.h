// The RPC fit's building blocks inside the library (the fit itself is
// public: vorrask/rpc_fit.hpp): the model's terms for design matrices, and
// the numerator alone over a kept denominator, for refitting a model whose
// image side has changed.
//
// The terms are the model's own (rfm/model.h): each term is the nested
// polynomial of a coefficient vector with that term's coefficient 1.
#ifndef VORRASK_RFM_RPC_FIT_H
#define VORRASK_RFM_RPC_FIT_H

#include <vector>

#include "rfm/model.h"
#include "vorrask/rpc_fit.hpp"

namespace vorrask::detail {

// The 20 terms t_0..t_19 of the model (rfm/model.h's order) at n, with the
// bits the model's polynomial gives them; for building design matrices.
void rpc_terms(const Normalised& n, double* t);

// Fits num so that x = num / den at every row (terms: rows of 20 term
// values from rpc_terms, x: normalised image coordinates), den's
// coefficients kept: linear least squares on the misfit of the ratio itself,
// i.e. rows t / den. False when the system is singular to working precision
// or the solution is not finite (num is then not to be used).
bool fit_numerator(const std::vector<double>& terms, const std::vector<double>& x,
                   const double* den, double* num);

}  // namespace vorrask::detail

#endif
