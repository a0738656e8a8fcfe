/*
 * Builds a synthetic image block from a seed. It fits up to eight camera geometries at the centre,
 * shifts copies of their RPCs to the places of a grid or of strips, then draws random ground
 * points and projects each into the nearby images. The exact projections receive each image's
 * injected bias and then noise, while the true positions are kept by point id. Points are added
 * until the wanted number of measurements is reached, and the call throws if the attempts run out
 * first. A terrain grid is sampled last if asked for.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>

#include <vorrask/rpc_fit.hpp>

#include "random.h"
#include "scene.h"

namespace vorrask_sim {

namespace {

constexpr int kImageSize = 20000;  // samples and lines
constexpr int kGeometries = 8;     // distinct camera geometries at most
constexpr double kHeading = 190;   // descending passes
constexpr double kMinViews = 3, kMaxViews = 8;
// The layout's spacing, of the footprint: a grid point is seen by about
// (1 / spacing)^2 images (5.4); a strip's along-track neighbours by
// 1 / spacing along (6) and 1.25 across its 20 % side overlap.
constexpr double kGridSpacing = 0.43;
constexpr double kStripAlong = 1.0 / 6, kStripAcross = 0.8;
constexpr int kStripImages = 64;  // images per strip at most
constexpr int kFitGrid = 21, kFitLayers = 7;
constexpr int kCheckGrid = 20, kCheckLayers = 6;
constexpr double kHeightMargin = 300;
constexpr int kAttemptsPerPoint = 20;

// A camera shared by the images that pick its index. roll_deg and pitch_deg are the angles the
// camera solved for; they differ from the nominal ones in view because the satellite's nadir is
// not the aim point's vertical.
struct Geometry {
    PushbroomView view;
    double roll_deg = 0, pitch_deg = 0;
    _rpc_2 rpc{};
    vorrask::RpcFitError fit;
};

}  // namespace

Simulation simulate_layout(const LayoutOptions& o) {
    if (o.images < 1 || o.measurements_per_image < 1)
        throw SimulationError("simulate: expected at least one image and one measurement per image");
    // One stream feeds the terrain, cameras, biases, points and noise, so adding or reordering a
    // draw changes what is drawn after it for the same seed.
    Random rnd(o.seed);
    const Terrain terrain = make_terrain(rnd);
    const double h_lo = terrain.lowest() - kHeightMargin, h_hi = terrain.highest() + kHeightMargin;

    // The camera geometries, each fitted once, aimed at the centre.
    const int n_geometries = std::min(o.images, kGeometries);
    std::vector<Geometry> geometries(static_cast<size_t>(n_geometries));
    double footprint = 0;
    for (int g = 0; g < n_geometries; ++g) {
        Geometry& geo = geometries[static_cast<size_t>(g)];
        PushbroomView& v = geo.view;
        v.altitude_m = std::round(rnd.uniform(500e3, 700e3));
        v.gsd_m = rnd.uniform(0.5, 0.6);
        // Even indices pitch one way along the track and odd ones the other; the strip layout
        // relies on this to pair its looks.
        v.pitch_deg = (g % 2 ? 1 : -1) * rnd.uniform(5, 20);
        v.roll_deg = rnd.uniform(-10, 10);
        v.heading_deg = kHeading + rnd.uniform(-2, 2);
        v.samples = v.lines = kImageSize;
        v.aim = o.centre;
        v.aim.h = terrain(0, 0);
        const PushbroomCamera camera(v);
        geo.roll_deg = camera.roll_deg(), geo.pitch_deg = camera.pitch_deg();
        geo.rpc = vorrask::fit_rpc(sensor_grid(camera, kFitGrid, kFitGrid, kFitLayers, h_lo, h_hi, false),
                                   v.samples, v.lines);
        // The error is taken on a 20 x 20 x 6 grid instead of the 21 x 21 x 7 one used for the
        // fit, so it is not just the residual at the fitted points.
        geo.fit = vorrask::rpc_fit_error(
            geo.rpc, sensor_grid(camera, kCheckGrid, kCheckGrid, kCheckLayers, h_lo, h_hi, true));
        // Mean ground width of a frame: 0.5 to 0.6 m times 20000 samples gives 10 to 12 km.
        footprint += v.gsd_m * kImageSize / n_geometries;
    }

    // Places: (east, north) of each image's centre, metres from the centre.
    int columns = 0, rows = 0;
    double step_e = 0, step_n = 0;
    if (o.layout == Layout::Grid) {
        columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(o.images))));
        // Rounded up: 10 images give 4 columns and 3 rows, the last row holding 2.
        rows = (o.images + columns - 1) / columns;
        step_e = step_n = kGridSpacing * footprint;
    } else {
        // Strips run north to south (the passes' track), side by side.
        rows = std::min(o.images, kStripImages);
        // 100 images give one strip of 64 and one of 36.
        columns = (o.images + rows - 1) / rows;
        step_n = kStripAlong * footprint;
        step_e = kStripAcross * footprint;
    }
    // Column 0, row 0 is the north-west corner, and rows count southward.
    const double east0 = -0.5 * (columns - 1) * step_e, north0 = 0.5 * (rows - 1) * step_n;
    const MetresPerDegree mpd = metres_per_degree(o.centre.lat);
    Simulation sim;
    std::vector<_rpc_2> truth_rpc;
    for (int i = 0; i < o.images; ++i) {
        const int c = o.layout == Layout::Grid ? i % columns : i / rows;
        const int r = o.layout == Layout::Grid ? i / columns : i % rows;
        // Neighbours look from different directions: in a grid the rows
        // take alternate halves of the geometries and the columns step
        // through a half; along a strip the images alternate forward and
        // backward looks, and each strip has its own pair.
        const int half = std::max(1, n_geometries / 2);
        // With 8 geometries, grid rows alternate between 0 to 3 and 4 to 7, while the second strip
        // alternates between 2 and 3.
        const int g = o.layout == Layout::Grid ? ((r % 2) * half + c % half) % n_geometries
                                               : (2 * c + r % 2) % n_geometries;
        const Geometry& geo = geometries[static_cast<size_t>(g)];
        const double east = east0 + c * step_e, north = north0 - r * step_n;
        SimulatedImage img;
        img.view = geo.view;
        img.view.aim = offset(o.centre, east, north);
        img.roll_deg = geo.roll_deg, img.pitch_deg = geo.pitch_deg;
        img.rpc = geo.rpc;
        // The same shift in degrees as offset gives the aim, since both use the rates at the
        // centre's latitude. The ground points go through offset too, so models and ground stay in
        // step.
        img.rpc.LAT_OFF += north / mpd.north;
        img.rpc.LONG_OFF += east / mpd.east;
        img.fit = geo.fit;
        img.injected.cl0 = o.bias_sigma_px * rnd.normal();
        img.injected.cs0 = o.bias_sigma_px * rnd.normal();
        img.injected.cls = o.linear_sigma * rnd.normal();
        img.injected.cll = o.linear_sigma * rnd.normal();
        img.injected.css = o.linear_sigma * rnd.normal();
        img.injected.csl = o.linear_sigma * rnd.normal();
        img.file = "image" + std::to_string(i) + ".rpc";
        vorrask::BlockImage row;
        // The index is also the position in sim.images and truth_rpc, which measurements use to
        // look up both, so the lists must grow together.
        row.index = i;
        row.file = img.file;
        sim.block.images.push_back(row);
        truth_rpc.push_back(img.rpc);
        sim.images.push_back(img);
    }

    // Points over the block's area until every image has about its share.
    const double half_e = 0.5 * ((columns - 1) * step_e + footprint);
    const double half_n = 0.5 * ((rows - 1) * step_n + footprint);
    const long wanted = static_cast<long>(o.images) * o.measurements_per_image;
    const long most_points = wanted;  // each point gives two measurements at least
    // Search radius in places. Using 0.75 of a footprint instead of half leaves room for frames
    // turned by the heading; in a grid 0.75 / 0.43 rounds up to 2, and the extra one makes 3.
    const int reach_c = static_cast<int>(std::ceil(0.75 * footprint / step_e)) + 1;
    const int reach_r = static_cast<int>(std::ceil(0.75 * footprint / step_n)) + 1;
    // Taking 5.5 views per point, wanted / 5.5 estimates the number of points. The defaults give
    // 0.5 * 64 * 5.5 / 64000 = 0.00275, or about 32 controls among some 11600 points.
    const double control_share = std::min(1.0, o.control_density * o.images * 5.5 / wanted);
    CLASS_RFM rfm;
    long measured = 0;
    int controls = 0, checks = 0, ties = 0;
    std::vector<vorrask::BlockMeasurement> seen;
    for (long attempt = 0; measured < wanted && attempt < kAttemptsPerPoint * most_points; ++attempt) {
        const double east = rnd.uniform(-half_e, half_e), north = rnd.uniform(-half_n, half_n);
        Geodetic truth = offset(o.centre, east, north);
        truth.h = terrain(east, north);
        seen.clear();
        // The nearest place, inverting the layout formula above. It can fall outside the layout,
        // so the loops clamp their ranges.
        const int c0 = static_cast<int>(std::lround((east - east0) / step_e));
        const int r0 = static_cast<int>(std::lround((north0 - north) / step_n));
        for (int c = std::max(0, c0 - reach_c); c <= std::min(columns - 1, c0 + reach_c); ++c)
            for (int r = std::max(0, r0 - reach_r); r <= std::min(rows - 1, r0 + reach_r); ++r) {
                const int j = o.layout == Layout::Grid ? r * columns + c : c * rows + r;
                // The last grid row or the last strip may be only partly filled.
                if (j >= o.images) continue;
                double s = 0, l = 0;
                rfm.BackProjectionRMF(truth_rpc[static_cast<size_t>(j)], &s, &l, truth.lon, truth.lat, truth.h);
                // Written as a negation so that a NaN projection is rejected too. The test sees
                // the exact position; bias and noise come later and can carry a stored value just
                // past the frame.
                if (!(s >= 0 && l >= 0 && s < kImageSize && l < kImageSize)) continue;
                vorrask::BlockMeasurement m;
                m.image = j;
                m.sample = s, m.line = l;
                seen.push_back(m);
            }
        // Real coverage: 3 to 8 views (2 where the block has only two images).
        const size_t least = o.images >= kMinViews ? static_cast<size_t>(kMinViews) : 2;
        if (seen.size() < least) continue;
        // Views are dropped at random so that the search order does not favour some images.
        while (seen.size() > static_cast<size_t>(kMaxViews))
            seen.erase(seen.begin() + rnd.uniform_int(0, static_cast<int>(seen.size()) - 1));
        for (vorrask::BlockMeasurement& m : seen) {
            double s = m.sample, l = m.line;
            // Bias goes on before noise, so the noise is not passed through the linear terms and
            // keeps its sigma of noise_px.
            sim.images[static_cast<size_t>(m.image)].injected.apply_as_written(s, l, &m.sample, &m.line);
            m.sample += o.noise_px * rnd.normal();
            m.line += o.noise_px * rnd.normal();
        }
        using vorrask::PointKind;
        vorrask::BlockPoint p;
        const double pick = rnd.uniform();
        // The check band runs from control_share to 1.5 times it, half the width of the control
        // band, hence half as many checks while 1.5 times the share stays within 1.
        p.kind = pick < control_share ? PointKind::Control
                 : pick < 1.5 * control_share ? PointKind::Check
                                              : PointKind::Tie;
        p.id = p.kind == PointKind::Control ? point_id('C', ++controls)
               : p.kind == PointKind::Check ? point_id('K', ++checks)
                                            : point_id('T', ++ties);
        start_coordinates(p, truth, mpd, rnd);
        sim.block.add_point(p, seen);
        sim.truth[p.id] = truth;
        // Points are added whole, so with at most 8 views each the total can pass wanted by up to
        // 7.
        measured += static_cast<long>(seen.size());
    }
    if (measured < wanted)
        throw SimulationError("simulate: only " + std::to_string(measured) + " of " +
                              std::to_string(wanted) + " measurements could be placed");

    if (o.dem_cell_m > 0) {
        // The terrain on a grid a little larger than the block.
        TerrainGrid& g = sim.dem;
        // One step in degrees serves both axes, so cells are narrower from east to west: about
        // 0.83 of dem_cell_m at the default centre.
        g.cell_deg = o.dem_cell_m / mpd.north;
        const double margin = 0.1 * footprint;
        const Geodetic nw = offset(o.centre, -half_e - margin, half_n + margin);
        const Geodetic se = offset(o.centre, half_e + margin, -half_n - margin);
        g.west = nw.lon, g.north = nw.lat;
        g.columns = static_cast<int>(std::ceil((se.lon - nw.lon) / g.cell_deg));
        g.rows = static_cast<int>(std::ceil((nw.lat - se.lat) / g.cell_deg));
        // Multiplied as double because the int product could overflow, and tested before the
        // heights are allocated.
        if (static_cast<double>(g.columns) * g.rows > 1e8)
            throw SimulationError("simulate: the DEM would have more than 1e8 cells: give larger cells");
        g.heights.resize(static_cast<size_t>(g.columns) * g.rows);
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c) {
                // Heights are taken at cell centres, with row 0 the northernmost. The next line
                // undoes offset with the same rates, so the grid shows the surface the points were
                // placed on.
                const double lat = g.north - (r + 0.5) * g.cell_deg, lon = g.west + (c + 0.5) * g.cell_deg;
                const double east = (lon - o.centre.lon) * mpd.east, north = (lat - o.centre.lat) * mpd.north;
                g.heights[static_cast<size_t>(r) * g.columns + c] = static_cast<float>(terrain(east, north));
            }
    }
    return sim;
}

}  // namespace vorrask_sim
