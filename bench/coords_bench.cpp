// Map/geographic conversions per second through CLASS_RFM's entry points:
// a national grid (datum 2050, 6 degree zone 20, set up on every call) and
// UTM (zone 50 north); and through the conversion objects, set up once (PROJ
// beside them: bench/peers/coords_vs_proj.cpp).
#include <benchmark/benchmark.h>

#include <vector>

#include "rfm/vorrask.h"
#include "vorrask/coords.hpp"
#include "vorrask/threads.hpp"

namespace {

// Points spread over the zone (longitudes 114.3..118.5, latitudes 20..51.5)
// and over both UTM zone 50 and national zone 20.
constexpr int kPoints = 64;

struct Geographic {
    double lon, lat, h;
};

Geographic point(int i) {
    return {114.3 + 0.6 * (i % 8), 20.0 + 0.5 * i, 10.0 * (i % 5)};
}

void BM_Geographic2Map(benchmark::State& state, int type, int zone) {
    CLASS_RFM rfm;
    Geographic points[kPoints];
    for (int i = 0; i < kPoints; ++i) points[i] = point(i);
    int i = 0;
    for (auto _ : state) {
        const Geographic& g = points[i];
        double e, n, h;
        rfm.Geographic2Map(type, zone, g.lon, g.lat, g.h, &e, &n, &h);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(h);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Map2Geographic(benchmark::State& state, int type, int zone) {
    CLASS_RFM rfm;
    double map[kPoints][3];
    for (int i = 0; i < kPoints; ++i) {
        const Geographic g = point(i);
        rfm.Geographic2Map(type, zone, g.lon, g.lat, g.h, &map[i][0], &map[i][1], &map[i][2]);
    }
    int i = 0;
    for (auto _ : state) {
        double lon, lat, h;
        rfm.Map2Geographic(type, zone, map[i][0], map[i][1], map[i][2], &lon, &lat, &h);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(h);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
}

// The conversion objects on arrays of the same points (set-up done once),
// on one thread; items are points.
void BM_ConversionArrays(benchmark::State& state, const char* system, bool to_map) {
    vorrask::set_thread_count(1);
    const vorrask::CoordSystem map = vorrask::CoordSystem::parse(system);
    const vorrask::Conversion forward(vorrask::CoordSystem::wgs84(), map);
    const vorrask::Conversion c = to_map ? forward : vorrask::Conversion(map, vorrask::CoordSystem::wgs84());
    constexpr int kArray = 4096;
    std::vector<double> x(kArray), y(kArray), z(kArray), ox(kArray), oy(kArray), oz(kArray);
    for (int i = 0; i < kArray; ++i) {
        const Geographic g = point(i % kPoints);
        x[i] = g.lon + 1e-5 * i, y[i] = g.lat, z[i] = g.h;
    }
    if (!to_map) forward.convert(kArray, x.data(), y.data(), z.data(), x.data(), y.data(), z.data());
    for (auto _ : state) {
        c.convert(kArray, x.data(), y.data(), z.data(), ox.data(), oy.data(), oz.data());
        benchmark::DoNotOptimize(ox.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kArray);
    vorrask::set_thread_count(0);
}

BENCHMARK_CAPTURE(BM_ConversionArrays, to_national_2050_6deg_zone20, "cn2050-6:20", true);
BENCHMARK_CAPTURE(BM_ConversionArrays, from_national_2050_6deg_zone20, "cn2050-6:20", false);
BENCHMARK_CAPTURE(BM_ConversionArrays, to_utm_zone50n, "utm:50", true);
BENCHMARK_CAPTURE(BM_ConversionArrays, from_utm_zone50n, "utm:50", false);

constexpr int kNational2050SixDegree = 2;
constexpr int kUtm = 0;

BENCHMARK_CAPTURE(BM_Geographic2Map, national_2050_6deg_zone20, kNational2050SixDegree, 20);
BENCHMARK_CAPTURE(BM_Map2Geographic, national_2050_6deg_zone20, kNational2050SixDegree, 20);
BENCHMARK_CAPTURE(BM_Geographic2Map, utm_zone50n, kUtm, 50);
BENCHMARK_CAPTURE(BM_Map2Geographic, utm_zone50n, kUtm, 50);

}  // namespace
