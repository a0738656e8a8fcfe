// Values no real RPC record holds. The legacy operations take any record and
// turn such values into infinite or NaN results (that is their documented
// behaviour); a caller that wants a refusal instead checks first.
#ifndef VORRASK_RECORD_CHECKS_HPP
#define VORRASK_RECORD_CHECKS_HPP

#include <string>

#include "vorrask.h"

namespace vorrask {

// The first field of `rpc` that is not finite or lies outside what any
// image and terrain need, as "FIELD value: expected ..." with the field
// named by its key in RPC files (LINE_OFF, SAMP_DEN_COEFF_3, CSL); empty
// when every field is usable. The limits: offsets and scales of lines and
// samples up to 1e8 pixels, latitudes within ±90 and longitudes within
// -180..360 degrees, heights within ±1e5 m, scales non-zero, coefficients
// within ±1e6, each denominator with a non-zero coefficient, correction
// shifts up to 1e8 pixels and linear terms within ±100. The reserved blocks
// are not examined.
VORRASK_API std::string rpc_record_problem(const _rpc_2& rpc);

}  // namespace vorrask

#endif
