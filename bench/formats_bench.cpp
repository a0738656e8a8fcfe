// Reading an RPC file in each container beside GDAL reading the same
// sidecar, in one benchmark per container so that the ratios come from the
// same run. GDAL has no public reader of a bare sidecar: it reads one while
// opening the raster beside it, so its figure is the open of a small GeoTIFF
// with the sidecar plus the RPC metadata and its parse (GDALExtractRPCInfoV2),
// and the open of the same raster without a sidecar is given too. Counters:
// microseconds per file, vorrask_parse_us the parse of the text in memory,
// x_vs_gdal = GDAL's time / Vorrask's, x_vs_gdal_sidecar the same with the
// bare open taken off GDAL's time. GDAL is optional: without it its
// columns are absent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/realistic_rpc.h"
#include "fixtures/rpc_xml.h"
#include "rfm/rpc_file.h"
#include "vorrask/rpc_model.hpp"
#include "vorrask/config.hpp"

#if VORRASK_HAVE_GDAL
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_alg.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder with the sidecar under the name GDAL looks for beside
// `raster`, and a second raster without one.
struct Scratch {
    std::string dir, sidecar, raster, bare;
    Scratch(const std::string& text, const char* raster_name, const char* sidecar_name) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorrask-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data()) ? pattern : std::string();
        sidecar = dir + "/" + sidecar_name;
        raster = dir + "/" + raster_name;
        bare = dir + "/bare.tif";
        std::ofstream(sidecar, std::ios::binary) << text;
#if VORRASK_HAVE_GDAL
        GDALAllRegister();
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        for (const std::string& r : {raster, bare})
            if (raster_name[0] != '\0') GDALClose(GDALCreate(GDALGetDriverByName("GTiff"), r.c_str(), 16, 16, 1, GDT_Byte, nullptr));
#endif
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

#if VORRASK_HAVE_GDAL
// GDAL's reading of the RPC beside a raster; false where it finds none.
bool gdal_read(const std::string& raster, bool want_rpc) {
    GDALDatasetH ds = GDALOpen(raster.c_str(), GA_ReadOnly);
    if (!ds) return false;
    GDALRPCInfoV2 info;
    const bool ok = GDALExtractRPCInfoV2(GDALGetMetadata(ds, "RPC"), &info) != 0;
    benchmark::DoNotOptimize(info);
    GDALClose(ds);
    return ok == want_rpc;
}
#endif

void read_beside_gdal(benchmark::State& state, const std::string& text, const char* raster_name,
                      const char* sidecar_name) {
    if (text.empty()) {
        state.SkipWithError("vendor RPC samples absent");
        return;
    }
    const Scratch s(text, raster_name, sidecar_name);
    double t_read = 0, t_parse = 0;
#if VORRASK_HAVE_GDAL
    double t_gdal = 0, t_bare = 0;
    const bool gdal_reads = raster_name[0] != '\0' && gdal_read(s.raster, true);
#endif
    for (auto _ : state) {
        auto t0 = Clock::now();
        vorrask::RpcModel m = vorrask::read_rpc(s.sidecar);
        benchmark::DoNotOptimize(m.rpc);
        t_read += seconds_since(t0);

        t0 = Clock::now();
        m = vorrask::parse_rpc(text, "bench");
        benchmark::DoNotOptimize(m.rpc);
        t_parse += seconds_since(t0);
#if VORRASK_HAVE_GDAL
        if (gdal_reads) {
            t0 = Clock::now();
            if (!gdal_read(s.raster, true)) state.SkipWithError("GDAL lost the sidecar");
            t_gdal += seconds_since(t0);
            t0 = Clock::now();
            gdal_read(s.bare, false);
            t_bare += seconds_since(t0);
        }
#endif
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["vorrask_read_us"] = t_read / it * 1e6;
    state.counters["vorrask_parse_us"] = t_parse / it * 1e6;
#if VORRASK_HAVE_GDAL
    if (gdal_reads) {
        state.counters["gdal_open_us"] = t_gdal / it * 1e6;
        state.counters["gdal_bare_open_us"] = t_bare / it * 1e6;
        state.counters["x_vs_gdal"] = t_gdal / t_read;
        state.counters["x_vs_gdal_sidecar"] = (t_gdal - t_bare) / t_read;
    }
#endif
}

std::string sample(const char* name) {
    const std::string path = fixtures::rpc_sample(name);
    return path.empty() ? std::string() : slurp(path);
}

void BM_ReadRpcText(benchmark::State& state) {
    read_beside_gdal(state, sample("geoeye_paris_rpc.txt"), "image.tif", "image_rpc.txt");
}
void BM_ReadRpb(benchmark::State& state) {
    read_beside_gdal(state, sample("worldview3_rome.RPB"), "image.tif", "image.RPB");
}
void BM_ReadDigitalGlobeXml(benchmark::State& state) {
    read_beside_gdal(state, fixtures::dg_xml_of(fixtures::realistic_rpc(), 1.5), "image.TIF", "image.XML");
}
void BM_ReadDimapV2(benchmark::State& state) {
    read_beside_gdal(state, fixtures::dimap_v2_of(fixtures::realistic_rpc()),
                     "IMG_PHR1A_P_TEST_R1C1.TIF", "RPC_PHR1A_P_TEST.XML");
}
void BM_ReadDimapV3(benchmark::State& state) {
    read_beside_gdal(state, sample("pleiades_neo_rpc.xml"), "IMG_PNEO3_P_TEST_R1C1.TIF",
                     "RPC_PNEO3_P_TEST.XML");
}
// The own layout: no GDAL counterpart.
void BM_ReadVorraskLayout(benchmark::State& state) {
    read_beside_gdal(state, vorrask::detail::format_rpc_text(fixtures::realistic_rpc()), "", "image.rpc");
}
BENCHMARK(BM_ReadRpcText)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadRpb)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadDigitalGlobeXml)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadDimapV2)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadDimapV3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadVorraskLayout)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
