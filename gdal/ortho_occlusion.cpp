#include "gdal/ortho_occlusion.h"

#include <algorithm>
#include <cmath>

#include "vorrask/batch.hpp"

namespace vorrask::detail {

namespace {

constexpr double kMetresPerDegree = 111319.49;

// The first-crossing search itself.
bool hidden_by_search(const _rpc_2& rpc, const Dem& dem, double pixel_metres, double sample,
                      double line, double lon, double lat, double h) {
    const LocatedPoint p = locate_on_dem(rpc, dem, sample, line);
    if (p.status != LocateStatus::Located || !(p.h > h)) return false;
    const double dn = (p.lat - lat) * kMetresPerDegree;
    const double de = (p.lon - lon) * kMetresPerDegree * std::cos(lat * M_PI / 180);
    return std::hypot(de, dn) > 0.5 * pixel_metres;
}

// Whether the ray surely meets no terrain above its ground point farther
// than a quarter pixel from it (a crossing nearer than that cannot hide the
// point). The ray runs, in grid units, from G (the ground point, height h)
// to T (at the DEM's highest height, top); between them it is taken as the
// straight line G + (T - G) u / (top - h), u the height above h, within
// `bend` cells (the line's distance from the ray's middle point, twice).
// Near G the bilinear patch under G is followed exactly; beyond it, the
// highest cell within a cell of each stretch of the line must stay below
// the ray's height at the stretch's lower end. False: not sure.
bool surely_clear(const Dem& dem, double gx, double gy, double h, double tx, double ty, double top,
                  double bend, double safe_u) {
    const double range = top - h;
    if (!(range > safe_u)) return true;  // no terrain above where a crossing could hide
    const double ax = (tx - gx) / range, ay = (ty - gy) / range;  // cells per metre
    const double margin = 2 * bend + 1e-6;

    // The patch under G: corners at whole grid positions.
    const double i = std::floor(gx), j = std::floor(gy);
    if (!(i >= 0 && j >= 0 && i + 1 < dem.columns() && j + 1 < dem.rows())) return false;
    const int ci = static_cast<int>(i), cj = static_cast<int>(j);
    const double c00 = dem.cell(ci, cj), c10 = dem.cell(ci + 1, cj), c01 = dem.cell(ci, cj + 1),
                 c11 = dem.cell(ci + 1, cj + 1);
    if (std::isnan(c00) || std::isnan(c10) || std::isnan(c01) || std::isnan(c11)) return false;
    auto surface = [&](double u) {
        const double fx = gx + ax * u - i, fy = gy + ay * u - j;
        return c00 * (1 - fx) * (1 - fy) + c10 * fx * (1 - fy) + c01 * (1 - fx) * fy +
               c11 * fx * fy;
    };
    // Where the line leaves the patch.
    double u_exit = range;
    if (ax > 0) u_exit = std::min(u_exit, (i + 1 - gx) / ax);
    if (ax < 0) u_exit = std::min(u_exit, (i - gx) / ax);
    if (ay > 0) u_exit = std::min(u_exit, (j + 1 - gy) / ay);
    if (ay < 0) u_exit = std::min(u_exit, (j - gy) / ay);
    // The ray's height above the surface, D(u) = h + u - S(u), is quadratic
    // along the line; its error from the bend is at most the patch's
    // steepest rise over `margin` cells.
    const double steepest = std::max(
        {std::fabs(c10 - c00), std::fabs(c11 - c01), std::fabs(c01 - c00), std::fabs(c11 - c10)});
    const double tolerance = steepest * margin + 1e-3;
    const double d0 = h - surface(0);
    if (safe_u < u_exit) {
        const double d_safe = h + safe_u - surface(safe_u);
        if (!(d_safe > std::fabs(d0) + tolerance)) return false;
        // Concave D (the patch's twist along the line positive): its least
        // value over [safe_u, u_exit] is at an end; convex D rises past
        // safe_u once it is above D(0) there.
        const double twist = (c00 - c10 - c01 + c11) * ax * ay;
        if (twist > 0 && !(h + u_exit - surface(u_exit) > tolerance)) return false;
    }

    // Beyond the patch: stretches of at most one cell.
    double u = std::max(safe_u, u_exit);
    const double step = 1 / std::max({std::fabs(ax), std::fabs(ay), 1e-12});
    while (u < range) {
        const double v = std::min(range, u + step);
        const double x0 = gx + ax * u, x1 = gx + ax * v, y0 = gy + ay * u, y1 = gy + ay * v;
        const Dem::CellRange r =
            dem.cell_range(std::min(x0, x1) - 1 - margin, std::min(y0, y1) - 1 - margin,
                           std::max(x0, x1) + 1 + margin, std::max(y0, y1) + 1 + margin, true);
        if (r.highest >= h + u) return false;  // false for NaN: no terrain there
        u = v;
    }
    return true;
}

}  // namespace

void hidden_points(const _rpc_2& rpc, const Dem& dem, double pixel_metres, std::size_t n,
                   const double* sample, const double* line, const double* lon, const double* lat,
                   const double* h, unsigned char* hidden) {
    const double top = dem.highest_height();
    // The rays at the top and halfway up, in batches.
    constexpr std::size_t kBatch = 1024;
    double hh[kBatch], top_lon[kBatch], top_lat[kBatch], mid_lon[kBatch], mid_lat[kBatch];
    for (std::size_t k0 = 0; k0 < n; k0 += kBatch) {
        const std::size_t m = std::min(kBatch, n - k0);
        std::fill(hh, hh + m, top);
        vorrask::locate(rpc, m, sample + k0, line + k0, hh, top_lon, top_lat);
        for (std::size_t k = 0; k < m; ++k) hh[k] = 0.5 * (top + h[k0 + k]);
        vorrask::locate(rpc, m, sample + k0, line + k0, hh, mid_lon, mid_lat);
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t p = k0 + k;
            double gx, gy, tx, ty, mx, my;
            bool sure = false;
            if (std::isfinite(top) && dem.to_grid(lon[p], lat[p], &gx, &gy) &&
                dem.to_grid(top_lon[k], top_lat[k], &tx, &ty) &&
                dem.to_grid(mid_lon[k], mid_lat[k], &mx, &my) && std::isfinite(tx + ty + mx + my)) {
                const double bend =
                    std::max(std::fabs(mx - 0.5 * (gx + tx)), std::fabs(my - 0.5 * (gy + ty)));
                // The line's run: metres across per metre up.
                const double dn = (top_lat[k] - lat[p]) * kMetresPerDegree;
                const double de =
                    (top_lon[k] - lon[p]) * kMetresPerDegree * std::cos(lat[p] * M_PI / 180);
                const double run = std::hypot(de, dn) / std::max(top - h[p], 1e-9);  // m per m
                // A cell's larger side on the ground.
                double lon_x, lat_x, lon_y, lat_y;
                double cell_metres = INFINITY;
                if (dem.to_ground(gx + 1, gy, &lon_x, &lat_x) &&
                    dem.to_ground(gx, gy + 1, &lon_y, &lat_y)) {
                    const double c = std::cos(lat[p] * M_PI / 180);
                    cell_metres = kMetresPerDegree *
                                  std::max(std::hypot((lon_x - lon[p]) * c, lat_x - lat[p]),
                                           std::hypot((lon_y - lon[p]) * c, lat_y - lat[p]));
                }
                // Below safe_u above the ground point the ray stays within a
                // quarter pixel of it (the line's run plus the bend, which
                // grows at most 4 bend u / range from the ends).
                const double range = top - h[p];
                const double spread = run + 4 * bend * cell_metres / std::max(range, 1e-9);
                if (std::isfinite(spread) && std::isfinite(cell_metres))
                    sure = surely_clear(dem, gx, gy, h[p], tx, ty, top, bend,
                                        spread > 0 ? 0.25 * pixel_metres / spread : range);
            }
            hidden[p] = !sure && hidden_by_search(rpc, dem, pixel_metres, sample[p], line[p],
                                                  lon[p], lat[p], h[p]);
        }
    }
}

}  // namespace vorrask::detail
