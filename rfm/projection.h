// Ground to image for one point: what BackProjectionRMF computes.
#ifndef VORRASK_RFM_PROJECTION_H
#define VORRASK_RFM_PROJECTION_H

#include "rfm/model.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

void project_point(const _rpc_2& rpc, double lon, double lat, double h, ImagePoint* out);

}  // namespace vorrask::detail

#endif
