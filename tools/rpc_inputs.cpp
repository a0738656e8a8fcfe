#include "rpc_inputs.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <vorrask/config.hpp>
#if VORRASK_HAVE_GDAL
#include <vorrask/gdal.hpp>
#endif

#include <vorrask/record_checks.hpp>

#include "cli.h"

namespace vtool {

const char kFormatHelp[] =
    "  --format NAME   read the RPC files as NAME: vorrask, rpc-txt, rpb, dg-xml,\n"
    "                  dimap-v2, dimap-v3 or gdal (a raster; default: detected\n"
    "                  from the content)\n";

namespace {

constexpr const char* kFormatNames = "vorrask, rpc-txt, rpb, dg-xml, dimap-v2, dimap-v3 or gdal";

#if !VORRASK_HAVE_GDAL
// What a file's first bytes say it is, where it is a raster (or some other
// binary file): for the message of a build that cannot read rasters.
const char* raster_kind(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    unsigned char b[512];
    const size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    auto starts = [&](const char* magic, size_t len) { return n >= len && !std::memcmp(b, magic, len); };
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return "TIFF raster";
    if (starts("NITF", 4) || starts("NSIF", 4)) return "NITF raster";
    if (starts("\0\0\0\x0cjP  ", 8) || starts("\xff\x4f\xff\x51", 4)) return "JPEG 2000 raster";
    if (starts("\xff\xd8\xff", 3)) return "JPEG raster";
    if (starts("\x89PNG", 4)) return "PNG raster";
    if (std::memchr(b, 0, n)) return "binary file (a raster?)";
    return nullptr;
}
#endif

// A file that can be opened again: not a pipe, a FIFO or a device, whose
// bytes the read took (a second open of a FIFO waits for a new writer).
bool opens_again(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool reads_rasters() {
#if VORRASK_HAVE_GDAL
    return vorrask::gdal::available();
#else
    return false;
#endif
}

vorrask::ReadOptions read_options(const Args& args, const std::string& option) {
    vorrask::ReadOptions o;
    if (!args.has(option)) return o;
    const std::string name = args.get(option);
    if (!vorrask::parse_format_name(name, &o.format))
        throw UsageError("--" + option + " \"" + name + "\": expected " + kFormatNames);
    if (o.format == vorrask::RpcFormat::GdalRaster && !reads_rasters())
        throw UsageError("--" + option +
                         " gdal: this vorrask was built without GDAL, which reading RPC models "
                         "from rasters needs");
    o.force_format = true;
    return o;
}

vorrask::RpcModel read_model(const std::string& path, const vorrask::ReadOptions& options) {
    // A file that is not there: the library's own message, as ever.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && path.rfind("/vsi", 0) != 0) {
        _rpc_2 unused;
        if (!CLASS_RFM().ReadRPCParameters(path.c_str(), &unused)) throw AlreadyReported();
    }
    try {
#if VORRASK_HAVE_GDAL
        return vorrask::gdal::read_any(path, options);
#else
        return vorrask::read_rpc(path, options);
#endif
    } catch (const vorrask::Error& e) {
#if !VORRASK_HAVE_GDAL
        if (const char* kind = opens_again(path) ? raster_kind(path) : nullptr)
            throw WorkError(path + ": this looks like a " + kind +
                            "; reading RPC models from rasters needs GDAL, which this vorrask "
                            "was built without (give the raster's RPC sidecar file instead)");
#endif
        // The project's layout reads any number a scan takes; where the
        // reader refuses one that is not finite, the record check says what
        // the field should hold, as the commands said before they read
        // every container.
        const std::string what = e.what();
        if (what.find("is not a finite number") != std::string::npos &&
            what.find(" holds ") == std::string::npos && opens_again(path)) {
            _rpc_2 legacy;
            if (CLASS_RFM().ReadRPCParameters(path.c_str(), &legacy)) {
                const std::string problem = vorrask::rpc_record_problem(legacy);
                if (!problem.empty()) throw WorkError(path + ": field " + problem);
            }
        }
        throw WorkError(what);
    }
}

_rpc_2 read_rpc_record(const std::string& path, const vorrask::ReadOptions& options) {
    return read_model(path, options).rpc;
}

std::vector<vorrask::RpcModel> read_models(const std::vector<std::string>& paths,
                                           size_t min_count,
                                           const vorrask::ReadOptions& options,
                                           size_t max_count) {
    if (paths.size() < min_count)
        throw UsageError("expected at least " + std::to_string(min_count) + " RPC file" +
                         (min_count == 1 ? "" : "s") + ", got " + std::to_string(paths.size()));
    if (paths.size() > max_count)
        throw UsageError("at most " + std::to_string(max_count) +
                         " RPC files, got " + std::to_string(paths.size()));
    std::vector<vorrask::RpcModel> models;
    models.reserve(paths.size());
    for (const std::string& path : paths) models.push_back(read_model(path, options));
    return models;
}

std::vector<_rpc_2> read_rpcs(const std::vector<std::string>& paths, size_t min_count,
                              const vorrask::ReadOptions& options) {
    std::vector<_rpc_2> records;
    for (const vorrask::RpcModel& m : read_models(paths, min_count, options))
        records.push_back(m.rpc);
    return records;
}

std::vector<std::string> model_files(const vorrask::RpcModel& model) {
#if VORRASK_HAVE_GDAL
    if (model.format == vorrask::RpcFormat::GdalRaster) {
        std::vector<std::string> files = vorrask::gdal::raster_files(model.source);
        files.push_back(model.source);
        return files;
    }
#endif
    return {model.source};
}

}  // namespace vtool
