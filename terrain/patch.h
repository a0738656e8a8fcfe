// One bilinear patch of a DEM: the square between four cell centres, with
// the edge cells repeated over the outer half cells of a pixel-is-area grid.
// The height lookups and the march along a ray share it, so that both see
// the same surface.
#ifndef VORRASK_TERRAIN_PATCH_H
#define VORRASK_TERRAIN_PATCH_H

#include <cmath>

#include "vorrask/terrain.hpp"

namespace vorrask::detail {

// The grid box where a DEM has heights: cell centres at integers, plus the
// outer half cells where values cover their cells.
struct GridDomain {
    double x0, x1, y0, y1;

    explicit GridDomain(const Dem& dem) {
        const double margin = dem.convention() == PixelConvention::Area ? 0.5 : 0.0;
        x0 = -margin;
        y0 = -margin;
        x1 = dem.columns() - 1 + margin;
        y1 = dem.rows() - 1 + margin;
    }
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// z(u, v) = z00 + a u + b v + k u v over the patch whose corner (0, 0) is
// the centre of cell (i, j); u, v in [0, 1] inside it.
struct Patch {
    int i, j;
    double z00, a, b, k;
    bool has_data;
};

inline int clamp_index(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The patch with corner cell (i, j); i may be -1 or columns - 1 (and j
// likewise) for the outer half cells, which repeat the edge values.
inline Patch patch_at(const Dem& dem, int i, int j) {
    const int ia = clamp_index(i, dem.columns()), ib = clamp_index(i + 1, dem.columns());
    const int ja = clamp_index(j, dem.rows()), jb = clamp_index(j + 1, dem.rows());
    const double z00 = dem.cell(ia, ja), z10 = dem.cell(ib, ja);
    const double z01 = dem.cell(ia, jb), z11 = dem.cell(ib, jb);
    Patch p;
    p.i = i;
    p.j = j;
    p.z00 = z00;
    p.a = z10 - z00;
    p.b = z01 - z00;
    p.k = (z00 - z10) - (z01 - z11);
    p.has_data = !(std::isnan(z00) || std::isnan(z10) || std::isnan(z01) || std::isnan(z11));
    return p;
}

// The patch holding grid position (x, y) (inside the domain).
inline Patch patch_holding(const Dem& dem, double x, double y) {
    return patch_at(dem, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

inline double patch_height(const Patch& p, double x, double y) {
    const double u = x - p.i, v = y - p.j;
    return p.z00 + p.a * u + p.b * v + p.k * (u * v);
}

}  // namespace vorrask::detail

#endif
