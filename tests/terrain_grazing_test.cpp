// Rays sent exactly through DEM vertices (cell centres) at their own height:
// the ray touches the bilinear surface there, the march's chords run along
// the surface's creases and start under it while the ray is above. Every
// such ray must end, and meet the terrain at the vertex or above it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/terrain_scenes.h"
#include "rfm/vorrask.h"
#include "vorrask/terrain.hpp"

namespace {

using fixtures::Terrain;

// Runs work on a thread of its own; where it has not ended within the limit
// (a hang), says so and ends the program, as a hung thread cannot be stopped.
template <class Work>
void within(std::chrono::seconds limit, const char* what, Work work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread.join();
    done.get();
}

// Whether the ray is above the terrain just above and just below height h.
bool touches_only(const _rpc_2& rpc, const fixtures::TerrainScene& scene, double sample,
                  double line, double h) {
    for (double dh : {-1e-3, 1e-3}) {
        double lon, lat;
        CLASS_RFM().SingleRayIntersectionRMF(rpc, sample, line, &lon, &lat, h + dh);
        if (!(fixtures::scene_bilinear(scene, lon, lat) < h + dh)) return false;
    }
    return true;
}

struct Vertex {
    double lon, lat, h;
};

TEST(LocateOnDem, RaysThroughVerticesAtTheirHeightEnd) {
    struct Case {
        const char* name;
        Terrain terrain;
        _rpc_2 rpc;
    } cases[] = {
        {"hills, forward", Terrain::Hills, fixtures::forward_view()},
        {"hills, oblique", Terrain::Hills, fixtures::oblique_view()},
        {"ridge, oblique", Terrain::Ridge, fixtures::oblique_view()},
        {"ridge, diagonal", Terrain::Ridge, fixtures::diagonal_view()},
        {"wall, diagonal", Terrain::Wall, fixtures::diagonal_view()},
        {"plane, forward", Terrain::Plane, fixtures::forward_view()},
        {"plane, backward", Terrain::Plane, fixtures::backward_view()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::TerrainScene scene = fixtures::terrain_scene(c.terrain);
        const vorrask::GridDem dem(scene.columns, scene.rows, scene.heights, scene.geotransform);
        // Vertices over the middle of the grid, every few cells.
        std::vector<Vertex> vertices;
        std::vector<double> sample, line;
        for (int j = 60; j < scene.rows - 60; j += 7)
            for (int i = 60; i < scene.columns - 60; i += 9) {
                const double* g = scene.geotransform;
                const Vertex v{g[0] + (i + 0.5) * g[1], g[3] + (j + 0.5) * g[5],
                               scene.heights[static_cast<std::size_t>(j) * scene.columns + i]};
                double s, l;
                CLASS_RFM().BackProjectionRMF(c.rpc, &s, &l, v.lon, v.lat, v.h);
                vertices.push_back(v);
                sample.push_back(s);
                line.push_back(l);
            }
        std::vector<vorrask::LocatedPoint> found(vertices.size());
        within(std::chrono::seconds(60), c.name, [&] {
            for (std::size_t k = 0; k < vertices.size(); ++k)
                found[k] = vorrask::locate_on_dem(c.rpc, dem, sample[k], line[k]);
        });
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const vorrask::LocatedPoint& p = found[k];
            SCOPED_TRACE(testing::Message() << "vertex at " << vertices[k].lon << " "
                                            << vertices[k].lat << " " << vertices[k].h);
            ASSERT_EQ(p.status, vorrask::LocateStatus::Located) << vorrask::status_name(p.status);
            // The ray meets the terrain at the vertex: its first crossing is
            // there or higher up the ray (where terrain hides the vertex),
            // unless the vertex is a peak the ray only touches (then rounding
            // decides whether it passes over it).
            if (!touches_only(c.rpc, scene, sample[k], line[k], vertices[k].h)) {
                EXPECT_GE(p.h, vertices[k].h - 1e-6);
            }
            EXPECT_NEAR(p.h, fixtures::scene_bilinear(scene, p.lon, p.lat), 1e-6);
            double s, l;
            CLASS_RFM().BackProjectionRMF(c.rpc, &s, &l, p.lon, p.lat, p.h);
            EXPECT_LE(std::hypot(s - sample[k], l - line[k]), 1e-6);
            if (c.terrain == Terrain::Plane) {  // nothing hides a vertex of a plane
                EXPECT_NEAR(p.h, vertices[k].h, 1e-6);
            }
        }
    }
}

}  // namespace
