// One tile's geometry. The projection of a ground point (x, y) of the output
// grid at height h is smooth in all three; the DEM's height at (x, y) is not
// (its bilinear patches have kinks). So the grid carries the projection at a
// few height levels, and each pixel takes its height from the DEM exactly (at
// an interpolated grid position) before the projection is interpolated: in
// (x, y) bilinearly between the cell's four nodes, in h linearly between two
// levels.
//
// The check, per cell: a bilinear and linear interpolant's error is, to
// second order, a u(1-u) + b v(1-v) + c t(1-t) in the cell's fractions u, v
// and the level fraction t, largest at the midpoints. Exact projections at
// the midpoints of the cell's edges (u or v = 1/2, at every level) and of
// its nodes' level intervals (t = 1/2) measure the three terms; their sum
// bounds the error anywhere in the cell, checked against the cell's centre
// too, and a factor of two covers the higher orders. The DEM grid position's
// interpolation error (cells) times the DEM's steepest cell difference
// bounds the height error it makes, times the projection's change per metre.
#include "gdal/ortho_tile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorrask/batch.hpp"

namespace vorrask::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Metres between height levels: the projection bends with height by some
// 1e-4 px over this on satellite views; the check decides.
constexpr double kLevelSpacing = 25.0;
// Points per batch call: below the batch's own share per thread, so that a
// call from a tile's thread stays on that thread.
constexpr std::size_t kBatch = 4000;

void project_chunked(const _rpc_2& rpc, std::size_t n, const double* lon, const double* lat,
                     const double* h, double* s, double* l) {
    for (std::size_t k = 0; k < n; k += kBatch) {
        const std::size_t m = std::min(kBatch, n - k);
        vorrask::project(rpc, m, lon + k, lat + k, h + k, s + k, l + k);
    }
}

// Map coordinates to longitude and latitude in place; NaN where it fails.
void to_ground(OGRCoordinateTransformation& t, std::vector<double>* x, std::vector<double>* y) {
    if (x->empty()) return;
    std::vector<int> ok(x->size());
    t.Transform(x->size(), x->data(), y->data(), nullptr, ok.data());
    for (std::size_t k = 0; k < x->size(); ++k)
        if (!ok[k] || !std::isfinite((*x)[k]) || !std::isfinite((*y)[k])) (*x)[k] = (*y)[k] = kNaN;
}

double height_at(const HeightSource& src, double gx, double gy) {
    if (!src.dem) return src.constant;
    return src.dem->height_at_grid(gx, gy).h;
}

// The steepest difference between neighbouring cells (metres per cell) in a
// grid box: a bound of the bilinear surface's slope along either axis.
double steepest(const Dem& dem, double x0, double y0, double x1, double y1) {
    const int i0 = std::max(0, static_cast<int>(std::floor(x0)) - 1);
    const int j0 = std::max(0, static_cast<int>(std::floor(y0)) - 1);
    const int i1 = std::min(dem.columns() - 1, static_cast<int>(std::ceil(x1)) + 1);
    const int j1 = std::min(dem.rows() - 1, static_cast<int>(std::ceil(y1)) + 1);
    double m = 0;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            const double z = dem.cell(i, j);
            if (i < i1) m = std::fmax(m, std::fabs(dem.cell(i + 1, j) - z));
            if (j < j1) m = std::fmax(m, std::fabs(dem.cell(i, j + 1) - z));
        }
    return m;  // fmax ignores NaN
}

struct Points {
    std::vector<double> u, v;  // tile pixel offsets
    std::vector<double> lon, lat;
    void add(double uu, double vv) { u.push_back(uu), v.push_back(vv); }
    void locate(const OutputGrid& grid, int i0, int j0, OGRCoordinateTransformation& t) {
        lon.resize(u.size());
        lat.resize(u.size());
        for (std::size_t k = 0; k < u.size(); ++k)
            lon[k] = grid.x(i0 + u[k]), lat[k] = grid.y(j0 + v[k]);
        to_ground(t, &lon, &lat);
    }
};

double distance(double s0, double l0, double s1, double l1) {
    const double d = std::hypot(s1 - s0, l1 - l0);
    return std::isnan(d) ? INFINITY : d;
}

}  // namespace

namespace {

// The tile with cells of G x G pixels.
void tile_with_cells(int G, const _rpc_2& rpc, const HeightSource& heights, const OutputGrid& grid,
                     OGRCoordinateTransformation& to_wgs84, int i0, int j0, int width, int height,
                     bool with_ground, TileGeometry* out) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    out->i0 = i0, out->j0 = j0, out->width = width, out->height = height;
    out->sample.assign(n, kNaN);
    out->line.assign(n, kNaN);
    out->h.assign(n, kNaN);
    if (with_ground) {
        out->lon.assign(n, kNaN);
        out->lat.assign(n, kNaN);
    } else {
        out->lon.clear();
        out->lat.clear();
    }
    const int K = std::max(1, (width - 1 + G - 1) / G), M = std::max(1, (height - 1 + G - 1) / G);
    const int nx = K + 1, ny = M + 1;
    out->cells = static_cast<std::size_t>(K) * M;
    out->exact_cells = 0;
    out->largest_bound = 0;
    const Dem* dem = heights.dem;

    // Nodes: ground, and grid positions on the DEM.
    Points nodes;
    for (int m = 0; m < ny; ++m)
        for (int k = 0; k < nx; ++k) nodes.add(k * G, m * G);
    nodes.locate(grid, i0, j0, to_wgs84);
    const std::size_t nn = nodes.u.size();
    std::vector<double> gx(nn, kNaN), gy(nn, kNaN);
    if (dem)
        for (std::size_t q = 0; q < nn; ++q)
            if (!std::isnan(nodes.lon[q]) &&
                !dem->to_grid(nodes.lon[q], nodes.lat[q], &gx[q], &gy[q]))
                gx[q] = gy[q] = kNaN;
    auto node = [nx](int k, int m) { return static_cast<std::size_t>(m) * nx + k; };
    auto bilinear = [&](const std::vector<double>& f, std::size_t base, int k, int m, double a,
                        double b) {
        const double f00 = f[base + node(k, m)], f10 = f[base + node(k + 1, m)];
        const double f01 = f[base + node(k, m + 1)], f11 = f[base + node(k + 1, m + 1)];
        return (f00 + a * (f10 - f00)) + b * ((f01 + a * (f11 - f01)) - (f00 + a * (f10 - f00)));
    };
    auto cell_of = [&](int p, int cells) { return std::min(p / G, cells - 1); };

    // Heights at interpolated grid positions; their range makes the levels.
    double hmin = INFINITY, hmax = -INFINITY;
    for (int r = 0; r < height; ++r) {
        const int m = cell_of(r, M);
        const double b = static_cast<double>(r - m * G) / G;
        for (int c = 0; c < width; ++c) {
            const int k = cell_of(c, K);
            const double a = static_cast<double>(c - k * G) / G;
            double h = heights.constant;
            if (dem)
                h = height_at(heights, bilinear(gx, 0, k, m, a, b), bilinear(gy, 0, k, m, a, b));
            out->h[static_cast<std::size_t>(r) * width + c] = h;
            if (!std::isnan(h)) hmin = std::fmin(hmin, h), hmax = std::fmax(hmax, h);
        }
    }
    if (!(hmin <= hmax)) return;  // no heights anywhere in the tile
    if (hmax - hmin < 1) hmax = hmin + 1;
    const int L = 2 + static_cast<int>((hmax - hmin) / kLevelSpacing);
    std::vector<double> level(L);
    for (int q = 0; q < L; ++q) level[q] = q == L - 1 ? hmax : hmin + (hmax - hmin) * q / (L - 1);

    // Exact projections at the nodes on every level.
    std::vector<double> plon(nn * L), plat(nn * L), ph(nn * L), ns(nn * L), nl(nn * L);
    for (int q = 0; q < L; ++q)
        for (std::size_t p = 0; p < nn; ++p)
            plon[q * nn + p] = nodes.lon[p], plat[q * nn + p] = nodes.lat[p],
                          ph[q * nn + p] = level[q];
    project_chunked(rpc, nn * L, plon.data(), plat.data(), ph.data(), ns.data(), nl.data());

    // Check points: edge midpoints (horizontal, then vertical), cell centres.
    Points checks;
    for (int m = 0; m < ny; ++m)
        for (int k = 0; k < K; ++k) checks.add((k + 0.5) * G, m * G);
    const std::size_t vertical_first = checks.u.size();
    for (int m = 0; m < M; ++m)
        for (int k = 0; k < nx; ++k) checks.add(k * G, (m + 0.5) * G);
    const std::size_t centre_first = checks.u.size();
    for (int m = 0; m < M; ++m)
        for (int k = 0; k < K; ++k) checks.add((k + 0.5) * G, (m + 0.5) * G);
    checks.locate(grid, i0, j0, to_wgs84);
    const std::size_t nc = checks.u.size();

    // Their heights: every level for edges; every level and mid-level for
    // centres; the mid-levels at the nodes.
    std::vector<double> qlon, qlat, qh;
    auto push = [&](double lon, double lat, double h) {
        qlon.push_back(lon), qlat.push_back(lat), qh.push_back(h);
    };
    for (int q = 0; q < L; ++q)
        for (std::size_t p = 0; p < centre_first; ++p) push(checks.lon[p], checks.lat[p], level[q]);
    const std::size_t centre_at = qh.size();
    for (int q = 0; q < 2 * L - 1; ++q) {
        const double h = q % 2 == 0 ? level[q / 2] : 0.5 * (level[q / 2] + level[q / 2 + 1]);
        for (std::size_t p = centre_first; p < nc; ++p) push(checks.lon[p], checks.lat[p], h);
    }
    const std::size_t mid_at = qh.size();
    for (int q = 0; q + 1 < L; ++q)
        for (std::size_t p = 0; p < nn; ++p)
            push(nodes.lon[p], nodes.lat[p], 0.5 * (level[q] + level[q + 1]));
    std::vector<double> qs(qh.size()), ql(qh.size());
    project_chunked(rpc, qh.size(), qlon.data(), qlat.data(), qh.data(), qs.data(), ql.data());

    // Errors per check point.
    std::vector<double> edge_err(centre_first, 0), centre_err(nc - centre_first, 0), mid_err(nn, 0);
    for (int q = 0; q < L; ++q) {
        const std::size_t base = q * nn;
        for (std::size_t p = 0; p < centre_first; ++p) {
            std::size_t a, b;
            if (p < vertical_first) {
                const int m = static_cast<int>(p / K), k = static_cast<int>(p % K);
                a = node(k, m), b = node(k + 1, m);
            } else {
                const std::size_t r = p - vertical_first;
                const int m = static_cast<int>(r / nx), k = static_cast<int>(r % nx);
                a = node(k, m), b = node(k, m + 1);
            }
            const double s = 0.5 * (ns[base + a] + ns[base + b]),
                         l = 0.5 * (nl[base + a] + nl[base + b]);
            const std::size_t e = q * centre_first + p;
            edge_err[p] = std::max(edge_err[p], distance(s, l, qs[e], ql[e]));
        }
    }
    for (int q = 0; q < 2 * L - 1; ++q) {
        const int lo = q / 2, hi = q % 2 == 0 ? q / 2 : q / 2 + 1;
        for (std::size_t p = centre_first; p < nc; ++p) {
            const std::size_t r = p - centre_first;
            const int m = static_cast<int>(r / K), k = static_cast<int>(r % K);
            const double s = 0.5 * (bilinear(ns, lo * nn, k, m, 0.5, 0.5) +
                                    bilinear(ns, hi * nn, k, m, 0.5, 0.5));
            const double l = 0.5 * (bilinear(nl, lo * nn, k, m, 0.5, 0.5) +
                                    bilinear(nl, hi * nn, k, m, 0.5, 0.5));
            const std::size_t e = centre_at + q * (nc - centre_first) + r;
            centre_err[r] = std::max(centre_err[r], distance(s, l, qs[e], ql[e]));
        }
    }
    for (int q = 0; q + 1 < L; ++q)
        for (std::size_t p = 0; p < nn; ++p) {
            const double s = 0.5 * (ns[q * nn + p] + ns[(q + 1) * nn + p]);
            const double l = 0.5 * (nl[q * nn + p] + nl[(q + 1) * nn + p]);
            const std::size_t e = mid_at + q * nn + p;
            mid_err[p] = std::max(mid_err[p], distance(s, l, qs[e], ql[e]));
        }

    // The DEM positions' interpolation error (cells, |dx| + |dy|) at the
    // check points, and the DEM's steepest cell difference under the tile.
    std::vector<double> grid_err(nc, 0);
    double slope = 0;
    if (dem) {
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (std::size_t p = 0; p < nn; ++p)
            x0 = std::fmin(x0, gx[p]), x1 = std::fmax(x1, gx[p]), y0 = std::fmin(y0, gy[p]),
            y1 = std::fmax(y1, gy[p]);
        slope = x0 <= x1 ? steepest(*dem, x0, y0, x1, y1) : INFINITY;
        for (std::size_t p = 0; p < nc; ++p) {
            double ex, ey;
            if (std::isnan(checks.lon[p]) ||
                !dem->to_grid(checks.lon[p], checks.lat[p], &ex, &ey)) {
                grid_err[p] = INFINITY;
                continue;
            }
            const int k = std::min(static_cast<int>(checks.u[p] / G), K - 1);
            const int m = std::min(static_cast<int>(checks.v[p] / G), M - 1);
            const double a = checks.u[p] / G - k, b = checks.v[p] / G - m;
            const double d = std::fabs(bilinear(gx, 0, k, m, a, b) - ex) +
                             std::fabs(bilinear(gy, 0, k, m, a, b) - ey);
            grid_err[p] = std::isnan(d) ? INFINITY : d;
        }
    }

    // The bound per cell; cells that fail it are computed exactly.
    std::vector<char> exact(out->cells, 0);
    for (int m = 0; m < M; ++m)
        for (int k = 0; k < K; ++k) {
            const double horizontal = std::max(edge_err[m * K + k], edge_err[(m + 1) * K + k]);
            const double vertical = std::max(edge_err[vertical_first + m * nx + k],
                                             edge_err[vertical_first + m * nx + k + 1]);
            const double levels =
                std::max(std::max(mid_err[node(k, m)], mid_err[node(k + 1, m)]),
                         std::max(mid_err[node(k, m + 1)], mid_err[node(k + 1, m + 1)]));
            double bound = std::max(horizontal + vertical + levels, centre_err[m * K + k]);
            if (dem) {
                // The projection's change per metre of height at the nodes.
                double per_metre = 0;
                for (int q = 0; q + 1 < L; ++q)
                    for (std::size_t p :
                         {node(k, m), node(k + 1, m), node(k, m + 1), node(k + 1, m + 1)})
                        per_metre = std::fmax(per_metre,
                                              distance(ns[q * nn + p], nl[q * nn + p],
                                                       ns[(q + 1) * nn + p], nl[(q + 1) * nn + p]) /
                                                  (level[q + 1] - level[q]));
                const double g = std::max({grid_err[m * K + k], grid_err[(m + 1) * K + k],
                                           grid_err[vertical_first + m * nx + k],
                                           grid_err[vertical_first + m * nx + k + 1],
                                           grid_err[centre_first + m * K + k]});
                if (g > 0) bound += per_metre * g * slope;
            }
            if (!(2 * bound <= kInterpolationTolerance)) {
                exact[m * K + k] = 1;
                ++out->exact_cells;
            } else {
                out->largest_bound = std::max(out->largest_bound, 2 * bound);
            }
        }

    // Interpolated pixels.
    std::vector<double> xs, ys;  // pixels of exact cells
    std::vector<std::size_t> at;
    const double hspan = (L - 1) / (hmax - hmin);
    for (int r = 0; r < height; ++r) {
        const int m = cell_of(r, M);
        const double b = static_cast<double>(r - m * G) / G;
        for (int c = 0; c < width; ++c) {
            const int k = cell_of(c, K);
            const std::size_t px = static_cast<std::size_t>(r) * width + c;
            if (exact[m * K + k]) {
                xs.push_back(grid.x(i0 + c));
                ys.push_back(grid.y(j0 + r));
                at.push_back(px);
                continue;
            }
            const double a = static_cast<double>(c - k * G) / G;
            if (with_ground) {
                out->lon[px] = bilinear(nodes.lon, 0, k, m, a, b);
                out->lat[px] = bilinear(nodes.lat, 0, k, m, a, b);
            }
            const double h = out->h[px];
            if (std::isnan(h)) continue;
            const double tq = (h - hmin) * hspan;
            const int q = std::min(std::max(0, static_cast<int>(tq)), L - 2);
            const double t = tq - q;
            const double s0 = bilinear(ns, q * nn, k, m, a, b),
                         s1 = bilinear(ns, (q + 1) * nn, k, m, a, b);
            const double l0 = bilinear(nl, q * nn, k, m, a, b),
                         l1 = bilinear(nl, (q + 1) * nn, k, m, a, b);
            out->sample[px] = s0 + t * (s1 - s0);
            out->line[px] = l0 + t * (l1 - l0);
        }
    }

    // Exact pixels: ground, DEM height and projection of each.
    if (at.empty()) return;
    to_ground(to_wgs84, &xs, &ys);
    std::vector<double> eh(at.size()), es(at.size()), el(at.size());
    for (std::size_t q = 0; q < at.size(); ++q) {
        double h = heights.constant;
        if (dem) {
            double x, y;
            h = !std::isnan(xs[q]) && dem->to_grid(xs[q], ys[q], &x, &y) ? height_at(heights, x, y)
                                                                         : kNaN;
        }
        eh[q] = h;
    }
    project_chunked(rpc, at.size(), xs.data(), ys.data(), eh.data(), es.data(), el.data());
    for (std::size_t q = 0; q < at.size(); ++q) {
        const std::size_t px = at[q];
        out->h[px] = eh[q];
        const bool ok = !std::isnan(eh[q]);
        out->sample[px] = ok ? es[q] : kNaN;
        out->line[px] = ok ? el[q] : kNaN;
        if (with_ground) out->lon[px] = xs[q], out->lat[px] = ys[q];
    }
}

}  // namespace

void tile_geometry(const _rpc_2& rpc, const HeightSource& heights, const OutputGrid& grid,
                   OGRCoordinateTransformation& to_wgs84, int i0, int j0, int width, int height,
                   bool with_ground, TileGeometry* out) {
    // Smaller cells where many fail the check (the projection bends more
    // over a cell where the output's pixels are coarse); the last size
    // keeps its exact cells.
    for (int G = kCellPixels;; G /= 2) {
        tile_with_cells(G, rpc, heights, grid, to_wgs84, i0, j0, width, height, with_ground, out);
        if (G <= kSmallestCellPixels || out->exact_cells * 8 <= out->cells) return;
    }
}

}  // namespace vorrask::detail
