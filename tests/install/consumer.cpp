/*
 * Builds a record by hand whose sample is the longitude and whose line is the latitude, projects
 * one point through the installed library and exits 0 only if both return exactly.
 */
#include <vorrask/config.hpp>
#include <vorrask/error.hpp>
#include <vorrask/version.hpp>
#include <vorrask/vorrask.h>

#include <cstdio>
#include <cstring>

int main() {
    _rpc_2 rpc;
    std::memset(&rpc, 0, sizeof(rpc));
    rpc.LINE_SCALE = rpc.SAMP_SCALE = rpc.LAT_SCALE = rpc.LONG_SCALE = rpc.HEIGHT_SCALE = 1;
    // Each denominator is its constant term 1.
    rpc.LINE_NUM_COEFF[2] = rpc.LINE_DEN_COEFF[0] = 1;
    rpc.SAMP_NUM_COEFF[1] = rpc.SAMP_DEN_COEFF[0] = 1;
    double s = 0, l = 0;
    CLASS_RFM().BackProjectionRMF(rpc, &s, &l, 0.25, 0.5, 0);
    std::printf("%g %g (library %s, GDAL component %s)\n", s, l, vorrask::version_string(),
                VORRASK_HAVE_GDAL ? "built" : "not built");
    return s == 0.25 && l == 0.5 ? 0 : 1;
}
