// Locating on a DEM beside GDAL's RPC transformer with RPC_DEM on the same
// DEM (a GeoTIFF written here) and the same image points: at GDAL's default
// pixel error threshold and at 1e-6 px. One benchmark per scene, so that the
// ratios come from one run: counters give points per second (one thread and
// the library's threads), the ratios (GDAL's time / ours), and the accuracy
// of each (largest reprojection error of the located points with the DEM's
// height there, in pixels; points without an answer).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/realistic_rpc.h"
#include "fixtures/terrain_scenes.h"
#include "rfm/vorrask.h"
#include "vorrask/terrain.hpp"
#include "vorrask/threads.hpp"
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include "fixtures/gdal_terrain.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr int kSide = 200;  // image points: kSide x kSide over the image

struct Setup {
    _rpc_2 rpc;
    fixtures::TerrainScene scene;
    std::vector<double> sample, line;
};

Setup setup(fixtures::Terrain terrain, bool oblique) {
    Setup s;
    s.rpc = oblique ? fixtures::oblique_view() : fixtures::forward_view();
    s.scene = fixtures::terrain_scene(terrain);
    for (double& z : s.scene.heights)
        if (!std::isnan(z)) z = static_cast<float>(z);  // as the GeoTIFF holds them
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            s.sample.push_back(200 + 9600.0 * (i + 0.37) / kSide);
            s.line.push_back(200 + 9600.0 * (j + 0.61) / kSide);
        }
    return s;
}

// Largest reprojection error (pixels) of ground points with the DEM's
// heights, over the points with an answer; counts those without.
double worst_reprojection(const Setup& s, const std::vector<double>& lon,
                          const std::vector<double>& lat, const std::vector<char>& ok, long* lost) {
    double worst = 0;
    *lost = 0;
    for (std::size_t k = 0; k < lon.size(); ++k) {
        const double z = fixtures::scene_bilinear(s.scene, lon[k], lat[k]);
        if (!ok[k] || std::isnan(z)) {
            ++*lost;
            continue;
        }
        double smp, line;
        CLASS_RFM().BackProjectionRMF(s.rpc, &smp, &line, lon[k], lat[k], z);
        worst = std::fmax(worst, std::hypot(smp - s.sample[k], line - s.line[k]));
    }
    return worst;
}

void BM_LocateOnDemVsGdal(benchmark::State& state, fixtures::Terrain terrain, bool oblique) {
    const Setup s = setup(terrain, oblique);
    const std::size_t n = s.sample.size();
    const vorrask::GridDem dem(s.scene.columns, s.scene.rows, s.scene.heights, s.scene.geotransform);
    std::vector<double> lon(n), lat(n), h(n);
    std::vector<vorrask::LocateStatus> status(n);
    double t_one = 0, t_all = 0;
    const int threads = vorrask::thread_count();
#if VORRASK_HAVE_GDAL
    char dir[] = "/tmp/vorrask-bench-XXXXXX";
    const std::string path = std::string(mkdtemp(dir)) + "/dem.tif";
    fixtures::write_geotiff(path, s.scene.columns, s.scene.rows, s.scene.heights,
                            s.scene.geotransform);
    const fixtures::GdalRpcDem gdal_default(s.rpc, path, 0.0), gdal_fine(s.rpc, path, 1e-6);
    std::vector<double> x(n), y(n), z(n), glon[2], glat[2];
    std::vector<int> gok(n);
    std::vector<char> gsucceeded[2];
    double t_gdal[2] = {0, 0};
#endif
    for (auto _ : state) {
        vorrask::set_thread_count(1);
        auto t0 = Clock::now();
        vorrask::locate_on_dem(s.rpc, dem, n, s.sample.data(), s.line.data(), lon.data(), lat.data(),
                               h.data(), status.data());
        benchmark::DoNotOptimize(lon.data());
        t_one += seconds_since(t0);
        vorrask::set_thread_count(threads);
        t0 = Clock::now();
        vorrask::locate_on_dem(s.rpc, dem, n, s.sample.data(), s.line.data(), lon.data(), lat.data(),
                               h.data(), status.data());
        benchmark::DoNotOptimize(lon.data());
        t_all += seconds_since(t0);
#if VORRASK_HAVE_GDAL
        for (int fine = 0; fine < 2; ++fine) {
            for (std::size_t k = 0; k < n; ++k) x[k] = s.sample[k] + 0.5, y[k] = s.line[k] + 0.5;
            z.assign(n, 0.0);
            t0 = Clock::now();
            GDALRPCTransform((fine ? gdal_fine : gdal_default).t, FALSE, static_cast<int>(n),
                             x.data(), y.data(), z.data(), gok.data());
            benchmark::DoNotOptimize(x.data());
            t_gdal[fine] += seconds_since(t0);
            glon[fine] = x;
            glat[fine] = y;
            gsucceeded[fine].assign(gok.begin(), gok.end());
        }
#endif
    }
    vorrask::set_thread_count(0);
    const double it = static_cast<double>(state.iterations());
    state.counters["pts_per_s_1thread"] = n * it / t_one;
    state.counters["pts_per_s_threads"] = n * it / t_all;
    state.counters["threads"] = threads;
    std::vector<char> ok(n);
    for (std::size_t k = 0; k < n; ++k) ok[k] = status[k] == vorrask::LocateStatus::Located;
    long lost = 0;
    state.counters["px_err"] = worst_reprojection(s, lon, lat, ok, &lost);
    state.counters["lost"] = static_cast<double>(lost);
#if VORRASK_HAVE_GDAL
    const char* names[2] = {"gdal_default", "gdal_1e-6"};
    for (int fine = 0; fine < 2; ++fine) {
        const std::string name = names[fine];
        state.counters[name + "_pts_per_s"] = n * it / t_gdal[fine];
        state.counters["x_1thread_vs_" + name] = t_gdal[fine] / t_one;
        long glost = 0;
        state.counters[name + "_px_err"] =
            worst_reprojection(s, glon[fine], glat[fine], gsucceeded[fine], &glost);
        state.counters[name + "_lost"] = static_cast<double>(glost);
    }
    unlink(path.c_str());
    rmdir(dir);
#endif
}

BENCHMARK_CAPTURE(BM_LocateOnDemVsGdal, hills, fixtures::Terrain::Hills, false)
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_LocateOnDemVsGdal, ridge_oblique, fixtures::Terrain::Ridge, true)
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
