/*
 * Looks up an ellipsoid in a constant table and fills the caller's record from the matching row.
 * The semi-axes are copied as stored, while the eccentricity squared is computed from the row's
 * flattening and not from the axes. The indices have gaps, so the table is scanned for a match and
 * an index is not a position in it.
 */
#include "coords/ellipsoid.h"

namespace vorrask::detail {

namespace {

// One catalogue entry. The flattening is the stored decimal value, not the
// reciprocal of a rounder number: WGS 84 uses 0.0033528107, not
// 1/298.257223563.
struct CatalogueEntry {
    int index;
    double semi_major;
    double semi_minor;
    double flattening;
};

// Keep each index unique: the scan stops at the first match, so a second row with the same index
// would never be reached.
constexpr CatalogueEntry kCatalogue[] = {
    {0, 6378145.0, 6356759.769, 0.0033528919},
    {1, 6378135.0, 6356750.52, 0.0033527795},
    {2, 6378137.0, 6356752.314, 0.0033528107},    // WGS 84
    {3, 6378137.0, 6356752.314, 0.0033528107},    // same values as WGS 84
    {4, 6378136.0, 6356751.317, 0.0033528107},
    {5, 6378245.0, 6356863.019, 0.0033523299},    // Krassovsky 1940
    {6, 6377397.155, 6356078.963, 0.0033427732},
    {7, 6378206.4, 6356583.8, 0.0033900753},
    {8, 6378249.145, 6356514.87, 0.0034075614},
    {9, 6377563.396, 6356256.91, 0.0033408506},
    {16, 6377340.189, 6356034.448, 0.0033408506},
    {17, 6378160.0, 6356774.719, 0.0033528919},
    {18, 6377483.865, 6356165.383, 0.0033427732},
    {19, 6377276.345, 6356075.413, 0.0033244493},
    {20, 6377304.063, 6356103.039, 0.0033244493},
    {21, 6378200.0, 6356818.169, 0.0033523299},
    {22, 6378270.0, 6356794.343, 0.0033670034},
    {23, 6378388.0, 6356911.946, 0.0033670034},
    {24, 6378157.5, 6356772.2, 0.0033528962},
    {25, 6378140.0, 6356755.288, 0.0033528132},   // IAG 1975
    {32, 6378166.0, 6356784.284, 0.0033523299},
    {33, 6378150.0, 6356768.337, 0.0033523299},
    {34, 6378155.0, 6356773.321, 0.0033523299},
    {35, 6370997.0, 6370997.0, 0.0},              // sphere
};

}  // namespace

int Ellipsoid_Parameters(int index, ELLIPSOID_RECORD* record) {
    for (const CatalogueEntry& entry : kCatalogue) {
        if (entry.index != index) continue;
        record->SEMI_MAJOR = entry.semi_major;
        record->SEMI_MINOR = entry.semi_minor;
        // For index 2 this is 0.0033528107 * 1.9966471893, about 0.00669438; the sphere's zero
        // flattening gives 0.
        record->ECC_SQ = entry.flattening * (2.0 - entry.flattening);
        return 1;
    }
    return 0;
}

}  // namespace vorrask::detail
