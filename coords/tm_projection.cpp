// The national grids' Transverse Mercator: the parameter set derived from
// the national state, and the exported conversions in radians.
#include "coords/datum.h"
#include "coords/national.h"
#include "coords/tm.h"
#include "rfm/message.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

TM_PARAMETER_RECORD TM_PARAMETER{};

const TmMessages kTmMessageBox = {
    &show_message,
    "Point projects into infinity in tm-for",
    "Latitude failed to converge in TM-INVERSE",
};

// Only the selected zone's values go in; the datum shifts and the zone table have no part here, so
// the result stays on the national ellipsoid.
TM_PARAMETER_RECORD national_tm_parameter(const NATIONAL_COORDS_RECORD& n) {
    return tm_parameter_from_axes(n.SEMI_MAJOR, n.SEMI_MINOR, n.SCALE_FACTOR, n.CENTRAL_MERIDIAN,
                                  n.ORIGIN_LATITUDE, n.FALSE_EASTING, n.FALSE_NORTHING);
}

}  // namespace vorrask::detail

int TM_Projection_Init() {
    using namespace vorrask::detail;
    // This is a snapshot: after each CHINA_Coords_Parameter_Init it must run again, or the
    // conversions keep the earlier zone.
    TM_PARAMETER = national_tm_parameter(NATIONAL_COORDS_PARAMETER);
    return 1;
}

// The easting carries the zone in its millions: in 6 degree zone 20, a point on the 117 degree
// meridian gets x = 20500000.
int TM_Projection_Forward(double lon_rad, double lat_rad, double* x, double* y) {
    return vorrask::detail::tm_forward(vorrask::detail::TM_PARAMETER, vorrask::detail::kTmMessageBox, lon_rad, lat_rad,
                               x, y);
}

int TM_Projection_Inverse(double x, double y, double* lon_rad, double* lat_rad) {
    return vorrask::detail::tm_inverse(vorrask::detail::TM_PARAMETER, vorrask::detail::kTmMessageBox, x, y, lon_rad,
                               lat_rad);
}
