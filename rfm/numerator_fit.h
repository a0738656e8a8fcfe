// Numerator-only fit with the denominator kept (moves into rpc_fit.h).
#ifndef VORRASK_RFM_NUMERATOR_FIT_H
#define VORRASK_RFM_NUMERATOR_FIT_H

#include <vector>

#include "rfm/model.h"

namespace vorrask::detail {

// The 20 terms at n in the library's term order: t_k is the value of the
// polynomial whose only coefficient is c_k = 1.
void rpc_terms(const Normalised& n, double* t);

// Fits num so that x = num / den at every row (terms: rows of 20 term
// values), den's coefficients fixed: linear least squares on the misfit of
// the ratio itself, i.e. rows t / den. False when the system is singular.
bool fit_numerator(const std::vector<double>& terms, const std::vector<double>& x,
                   const double* den, double* num);

}  // namespace vorrask::detail

#endif
