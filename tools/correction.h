// The six parameters of a record's image-space affine correction, in the
// record's order:
//   line   = CL0 + CLS * samp_rpc + (1 + CLL) * line_rpc
//   sample = CS0 + (1 + CSS) * samp_rpc + CSL * line_rpc
#ifndef VORRASK_TOOLS_CORRECTION_H
#define VORRASK_TOOLS_CORRECTION_H

#include "vorrask.h"

namespace vtool {

struct Correction {
    double cl0 = 0, cls = 0, cll = 0, cs0 = 0, css = 0, csl = 0;
};

inline Correction correction_of(const _rpc_2& r) {
    return Correction{r.CL0, r.CLS, r.CLL, r.CS0, r.CSS, r.CSL};
}

inline void apply_correction(const Correction& c, double samp_rpc, double line_rpc,
                             double* sample, double* line) {
    *sample = c.cs0 + (1 + c.css) * samp_rpc + c.csl * line_rpc;
    *line = c.cl0 + c.cls * samp_rpc + (1 + c.cll) * line_rpc;
}

}  // namespace vtool

#endif
