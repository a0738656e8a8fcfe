// CLASS_RFM's map/geographic entry points: dispatch on the map type.
#include "coords/national.h"
#include "coords/utm.h"
#include "rfm/vorrask.h"

namespace vorrask::detail {

namespace {

// Map types.
constexpr int kMapUtm = 0;

// The national grid types and the set-up each runs.
struct NationalType {
    int type;
    int datum_code;
    int zone_width;
};

constexpr NationalType kNationalTypes[] = {
    {2, kDatumKrassovsky, 6},
    {3, kDatumKrassovsky, 3},
    {4, kDatumIag1975, 6},
    {5, kDatumIag1975, 3},
};

// Sets up the national grid of type for zone. False for a type that is
// not national or a zone the set-up refuses.
bool set_up_national(int type, int zone) {
    for (const NationalType& t : kNationalTypes)
        if (t.type == type) return CHINA_Coords_Parameter_Init(t.datum_code, t.zone_width, zone) == 1;
    return false;
}

}  // namespace

}  // namespace vorrask::detail

void CLASS_RFM::Map2Geographic(int type, int zone, double easting, double northing,
                               double height, double* lon, double* lat, double* h) {
    using namespace vorrask::detail;
    if (type == kMapUtm) {
        if (UTM_Projection_Init(zone) != 1) return;
        UTM_Projection_Inverse(easting, northing, lon, lat);
        *h = height;
        return;
    }
    if (!set_up_national(type, zone)) return;
    CHINA_2_WGS84(easting, northing, height, lon, lat, h);
}

void CLASS_RFM::Geographic2Map(int type, int zone, double lon, double lat, double h,
                               double* easting, double* northing, double* height) {
    using namespace vorrask::detail;
    if (type == kMapUtm) {
        if (UTM_Projection_Init(zone) != 1) return;
        UTM_Projection_Forward(lon, lat, easting, northing);
        *height = h;
        return;
    }
    if (!set_up_national(type, zone)) return;
    WGS84_2_CHINA(lon, lat, h, easting, northing, height);
}
